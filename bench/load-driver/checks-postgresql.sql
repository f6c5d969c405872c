-- What a load must have left in the production database, checked from the
-- database alone against the load's plan (read from standard input as CSV).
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

-- Every run's record exactly once: the plan and the table as multisets of
-- whole records (labels, words and checks), so a record lost, doubled or
-- stored with other words shows.
CREATE TEMP VIEW record_diff AS
WITH want AS (
    SELECT mac, mac2, asn, sn, keys, leds, audio, display,
           is_mac1_ok, is_mac2_ok, is_sn_ok, is_asn_ok, count(*) AS n
    FROM load_plan GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12),
have AS (
    SELECT mac, mac2, asn, sn, keys, leds, audio, display,
           is_mac1_ok, is_mac2_ok, is_sn_ok, is_asn_ok, count(*) AS n
    FROM test_results GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)
SELECT mac, coalesce(want.n, 0) AS wanted, coalesce(have.n, 0) AS found
FROM want FULL JOIN have
    USING (mac, mac2, asn, sn, keys, leds, audio, display, is_mac1_ok, is_mac2_ok, is_sn_ok, is_asn_ok)
WHERE coalesce(want.n, 0) <> coalesce(have.n, 0);

SELECT 'records planned, stored', '-', (SELECT count(*) FROM load_plan) || ', ' || (SELECT count(*) FROM test_results);
SELECT 'records lost', coalesce(sum(wanted - found), 0),
       left(coalesce(string_agg(mac, ' ' ORDER BY mac) FILTER (WHERE wanted > found), ''), 300)
FROM record_diff WHERE wanted > found;
SELECT 'records doubled or unplanned', coalesce(sum(found - wanted), 0),
       left(coalesce(string_agg(mac, ' ' ORDER BY mac) FILTER (WHERE found > wanted), ''), 300)
FROM record_diff WHERE found > wanted;

-- Every password the phones confirmed is on record, once per confirmation,
-- and none that they did not confirm.
WITH want AS (
    SELECT lower(mac) AS mac, sum(pwd_confirmed) AS n FROM load_plan GROUP BY 1),
have AS (
    SELECT lower(mac) AS mac, count(*) AS n FROM password_history WHERE pwd_set GROUP BY 1)
SELECT 'password statuses wrong', count(*), left(coalesce(string_agg(mac, ' ' ORDER BY mac), ''), 300)
FROM want FULL JOIN have USING (mac)
WHERE coalesce(want.n, 0) <> coalesce(have.n, 0);

SELECT 'phones with a confirmed password not marked set', count(*), left(coalesce(string_agg(p.mac, ' ' ORDER BY p.mac), ''), 300)
FROM phones p
WHERE NOT p.pwd_set
  AND EXISTS (SELECT 1 FROM load_plan l WHERE lower(l.mac) = lower(p.mac) AND l.pwd_confirmed = 1);

-- A phone row is whole: its labels are those of one of its own stored tests
-- that passed all four checks, never a mix of two.
SELECT 'phone rows torn', count(*), left(coalesce(string_agg(p.mac, ' ' ORDER BY p.mac), ''), 300)
FROM phones p
WHERE NOT EXISTS (
    SELECT 1 FROM test_results t
    WHERE lower(t.mac) = lower(p.mac) AND t.mac2 = p.mac2 AND t.asn = p.asn AND t.sn = p.sn
      AND t.is_mac1_ok = 1 AND t.is_mac2_ok = 1 AND t.is_sn_ok = 1 AND t.is_asn_ok = 1);

-- And every phone whose labels all checked out has one.
SELECT 'phone rows missing', count(DISTINCT lower(l.mac)), ''
FROM load_plan l
WHERE l.is_mac1_ok = 1 AND l.is_mac2_ok = 1 AND l.is_sn_ok = 1 AND l.is_asn_ok = 1
  AND NOT EXISTS (SELECT 1 FROM phones p WHERE lower(p.mac) = lower(l.mac));

-- The procedures caught no error of their own.
SELECT 'procedure errors caught', count(*),
       left(coalesce(string_agg(procedure_name || ' ' || error_number || ' ' || error_text, '; '), ''), 300)
FROM procedure_errors;
