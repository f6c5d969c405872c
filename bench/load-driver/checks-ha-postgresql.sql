-- What a load through failovers must have left in the production database,
-- checked from the database alone (whichever node is the primary now)
-- against the load's plan, the stations' attempts and their journals, read
-- from standard input as three CSV parts, each ended by a line "\.":
--   the plan (as load-station --plan prints it),
--   every attempt of a run: station,run,attempt,run_id,mac,end_hash,db_error,verdict,start_ms,end_ms
--   the journal lines: station,mac,course.
-- Prints one line per check: name|problems|detail. Zero problems everywhere
-- is a pass.
\set ON_ERROR_STOP 1
\pset format unaligned
\pset tuples_only on
\pset fieldsep '|'

CREATE TEMP TABLE load_plan (
    station integer, run integer, kind text,
    mac text, mac2 text, asn text, sn text,
    keys integer, leds integer, audio integer, display integer,
    is_mac1_ok integer, is_mac2_ok integer, is_sn_ok integer, is_asn_ok integer,
    pwd_confirmed integer);
\copy load_plan FROM pstdin WITH (FORMAT csv, HEADER true)
CREATE TEMP TABLE load_attempts (
    station integer, run integer, attempt integer, run_id text, phone_mac text,
    end_hash text, db_error integer, verdict integer, start_ms bigint, end_ms bigint);
\copy load_attempts FROM pstdin WITH (FORMAT csv)
CREATE TEMP TABLE load_journal (station integer, phone_mac text, course text);
\copy load_journal FROM pstdin WITH (FORMAT csv)

-- Each attempt beside its run's plan and what the database holds of it.
CREATE TEMP VIEW attempt AS
SELECT a.station, a.run, a.attempt, a.run_id, a.phone_mac, coalesce(a.end_hash, '') AS end_hash, a.db_error,
       p.mac, p.asn, p.pwd_confirmed,
       (SELECT count(*) FROM test_results t WHERE t.run_id::text = a.run_id) AS stored,
       (SELECT count(*) FROM test_results t
        WHERE t.run_id::text = a.run_id
          AND (t.mac, t.mac2, t.asn, t.sn, t.keys, t.leds, t.audio, t.display,
               t.is_mac1_ok, t.is_mac2_ok, t.is_sn_ok, t.is_asn_ok)
              IS NOT DISTINCT FROM (p.mac, p.mac2, p.asn, p.sn, p.keys, p.leds, p.audio, p.display,
                                    p.is_mac1_ok, p.is_mac2_ok, p.is_sn_ok, p.is_asn_ok)) AS as_planned,
       (SELECT count(*) FROM password_history h WHERE h.run_id::text = a.run_id AND h.pwd_set) AS pwd_stored
FROM load_attempts a JOIN load_plan p USING (station, run);

SELECT 'runs planned, attempts, cut by a database error', '-',
       (SELECT count(*) FROM load_plan) || ', ' || (SELECT count(*) FROM load_attempts) || ', '
       || (SELECT count(*) FROM load_attempts WHERE db_error = 1);
SELECT 'records stored', '-', (SELECT count(*) FROM test_results);

-- The phone got its end command with the envelope's hash: the run is on
-- record exactly once, as planned, and (unless its last call failed) with
-- the password status the phone confirmed.
SELECT 'runs whose phone got END1, not stored once as planned', count(*),
       left(coalesce(string_agg(run_id, ' '), ''), 300)
FROM attempt WHERE end_hash <> '' AND (stored <> 1 OR as_planned <> 1);
SELECT 'END1 with another hash than the envelope''s', count(*), left(coalesce(string_agg(run_id, ' '), ''), 300)
FROM attempt a
WHERE end_hash <> '' AND end_hash IS DISTINCT FROM (SELECT e.pwd_hash FROM envelopes e WHERE lower(e.asn) = lower(a.asn));
SELECT 'runs whose phone got END1, password status missing', count(*), left(coalesce(string_agg(run_id, ' '), ''), 300)
FROM attempt WHERE end_hash <> '' AND db_error = 0 AND pwd_confirmed = 1 AND pwd_stored <> 1;

-- A run no database error touched is stored once as planned; one that a
-- failover cut is stored once or not at all, never twice or torn.
SELECT 'runs without a database error, not stored once as planned', count(*),
       left(coalesce(string_agg(run_id, ' '), ''), 300)
FROM attempt WHERE db_error = 0 AND (stored <> 1 OR as_planned <> 1);
SELECT 'runs cut by a database error, stored twice or not as planned', count(*),
       left(coalesce(string_agg(run_id, ' '), ''), 300)
FROM attempt WHERE db_error = 1 AND (stored > 1 OR (stored = 1 AND as_planned <> 1));

-- No record doubled, none from elsewhere: by the run identifier.
SELECT 'records doubled (a run identifier twice)', count(*), left(coalesce(string_agg(run_id::text, ' '), ''), 300)
FROM (SELECT run_id FROM test_results GROUP BY run_id HAVING count(*) > 1) d;
SELECT 'records of no attempt', count(*), left(coalesce(string_agg(mac, ' '), ''), 300)
FROM test_results t WHERE t.run_id IS NULL OR NOT EXISTS (SELECT 1 FROM load_attempts a WHERE a.run_id = t.run_id::text);
SELECT 'password statuses doubled (a run identifier twice)', count(*), ''
FROM (SELECT run_id FROM password_history WHERE run_id IS NOT NULL GROUP BY run_id HAVING count(*) > 1) d;
SELECT 'password statuses of no attempt', count(*), ''
FROM password_history h
WHERE h.run_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM load_attempts a WHERE a.run_id = h.run_id::text);

-- A run that the failover left incomplete (its record or its password
-- status missing) is in its station's journal as a database error.
WITH cut AS (
    SELECT station, lower(phone_mac) AS phone_mac, count(*) AS n FROM attempt
    WHERE db_error = 1 AND (as_planned = 0 OR (end_hash <> '' AND pwd_confirmed = 1 AND pwd_stored = 0))
    GROUP BY 1, 2),
said AS (
    SELECT station, lower(phone_mac) AS phone_mac, count(*) AS n FROM load_journal
    WHERE course ~ '(database error|in doubt|not stored)' GROUP BY 1, 2)
SELECT 'runs cut by a failover, not in the journal as database errors', coalesce(sum(cut.n - coalesce(said.n, 0)), 0),
       left(coalesce(string_agg(cut.phone_mac, ' '), ''), 300)
FROM cut LEFT JOIN said USING (station, phone_mac)
WHERE cut.n > coalesce(said.n, 0);

-- The line tested again: every run's last attempt went through.
SELECT 'runs whose last attempt had a database error', count(*),
       left(coalesce(string_agg(station || '/' || run, ' '), ''), 300)
FROM load_plan p
WHERE NOT EXISTS (SELECT 1 FROM load_attempts a WHERE a.station = p.station AND a.run = p.run)
   OR (SELECT a.db_error FROM load_attempts a WHERE a.station = p.station AND a.run = p.run
       ORDER BY a.attempt DESC LIMIT 1) = 1;

SELECT 'phones with a confirmed password not marked set', count(*), left(coalesce(string_agg(p.mac, ' ' ORDER BY p.mac), ''), 300)
FROM phones p
WHERE NOT p.pwd_set
  AND EXISTS (SELECT 1 FROM load_plan l WHERE lower(l.mac) = lower(p.mac) AND l.pwd_confirmed = 1);

SELECT 'phone rows torn', count(*), left(coalesce(string_agg(p.mac, ' ' ORDER BY p.mac), ''), 300)
FROM phones p
WHERE NOT EXISTS (
    SELECT 1 FROM test_results t
    WHERE lower(t.mac) = lower(p.mac) AND t.mac2 = p.mac2 AND t.asn = p.asn AND t.sn = p.sn
      AND t.is_mac1_ok = 1 AND t.is_mac2_ok = 1 AND t.is_sn_ok = 1 AND t.is_asn_ok = 1);

SELECT 'procedure errors caught', count(*),
       left(coalesce(string_agg(procedure_name || ' ' || error_number || ' ' || error_text, '; '), ''), 300)
FROM procedure_errors;
