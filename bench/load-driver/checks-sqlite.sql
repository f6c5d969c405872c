-- What a load must have left in the embedded database, checked from the file
-- alone against the load's plan (the table load_plan, imported beforehand).
-- Prints one line per check: name|problems|detail. Zero problems everywhere
-- is a pass.
.bail on
.mode list
.separator |

CREATE TEMP VIEW record_diff AS
WITH want AS (
    SELECT mac, mac2, asn, sn, keys, leds, audio, display,
           is_mac1_ok, is_mac2_ok, is_sn_ok, is_asn_ok, count(*) AS n
    FROM load_plan GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12),
have AS (
    SELECT mac, mac2, asn, sn, keys, leds, audio, display,
           mac1_ok, mac2_ok, sn_ok, asn_ok, count(*) AS n
    FROM test_result GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12),
pairs AS (
    SELECT want.mac AS mac, want.n AS wanted, coalesce(have.n, 0) AS found
    FROM want LEFT JOIN have
        ON have.mac = want.mac AND have.mac2 = want.mac2 AND have.asn = want.asn AND have.sn = want.sn
       AND have.keys = want.keys AND have.leds = want.leds AND have.audio = want.audio
       AND have.display = want.display AND have.mac1_ok = want.is_mac1_ok AND have.mac2_ok = want.is_mac2_ok
       AND have.sn_ok = want.is_sn_ok AND have.asn_ok = want.is_asn_ok
    UNION ALL
    SELECT have.mac, 0, have.n
    FROM have LEFT JOIN want
        ON have.mac = want.mac AND have.mac2 = want.mac2 AND have.asn = want.asn AND have.sn = want.sn
       AND have.keys = want.keys AND have.leds = want.leds AND have.audio = want.audio
       AND have.display = want.display AND have.mac1_ok = want.is_mac1_ok AND have.mac2_ok = want.is_mac2_ok
       AND have.sn_ok = want.is_sn_ok AND have.asn_ok = want.is_asn_ok
    WHERE want.mac IS NULL)
SELECT * FROM pairs WHERE wanted <> found;

SELECT 'records planned, stored', '-', (SELECT count(*) FROM load_plan) || ', ' || (SELECT count(*) FROM test_result);
SELECT 'records lost', coalesce(sum(wanted - found), 0), substr(coalesce(group_concat(mac, ' '), ''), 1, 300)
FROM record_diff WHERE wanted > found;
SELECT 'records doubled or unplanned', coalesce(sum(found - wanted), 0), substr(coalesce(group_concat(mac, ' '), ''), 1, 300)
FROM record_diff WHERE found > wanted;

-- The embedded file keeps a phone's latest password status: every phone that
-- confirmed one shows it set, and no other phone has one.
WITH want AS (SELECT mac, sum(pwd_confirmed) AS n FROM load_plan GROUP BY mac COLLATE NOCASE)
SELECT 'password statuses wrong', count(*), substr(coalesce(group_concat(mac, ' '), ''), 1, 300)
FROM (
    SELECT want.mac FROM want LEFT JOIN password_status s ON s.mac = want.mac
    WHERE (want.n > 0) <> (coalesce(s.is_set, 0) = 1)
    UNION ALL
    SELECT s.mac FROM password_status s WHERE NOT EXISTS (SELECT 1 FROM want WHERE want.mac = s.mac));

SELECT 'phone rows torn', count(*), substr(coalesce(group_concat(p.mac, ' '), ''), 1, 300)
FROM phone p
WHERE NOT EXISTS (
    SELECT 1 FROM test_result t
    WHERE t.mac = p.mac AND t.mac2 = p.mac2 AND t.asn = p.asn AND t.sn = p.sn
      AND t.mac1_ok = 1 AND t.mac2_ok = 1 AND t.sn_ok = 1 AND t.asn_ok = 1);

SELECT 'phone rows missing', count(DISTINCT l.mac), ''
FROM load_plan l
WHERE l.is_mac1_ok = 1 AND l.is_mac2_ok = 1 AND l.is_sn_ok = 1 AND l.is_asn_ok = 1
  AND NOT EXISTS (SELECT 1 FROM phone p WHERE p.mac = l.mac);
