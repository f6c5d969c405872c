-- The station's four calls (PostgreSQL). Safe to run again.
--
-- The station calls "{? = call sp_GetPhoneInfo(?,?,?,?,?)}" by position
-- through psqlODBC, which hands the "?=" marker the first OUT parameter and
-- the other markers the rest in order. So every function starts with
-- "RETURN_VALUE" (always 0, never read) and "nError" (the status), then the
-- call's own parameters. Every OUT parameter is set on every path, texts to
-- '' rather than NULL. Values are only ever bound, never spliced into SQL.
--
-- The functions run with their owner's rights (SECURITY DEFINER), so the
-- station's login needs nothing but EXECUTE on them (grants.sql), and with a
-- fixed search path, so that no object another role creates can stand in for
-- the tables. The tables live in the schema public.

CREATE OR REPLACE FUNCTION sp_getphoneinfo(
    OUT "RETURN_VALUE" integer,
    OUT "nError" integer,
    OUT "strMAC2" varchar(12),
    OUT "strASN" varchar(12),
    OUT "strSN" varchar(12),
    IN "strMAC" varchar(12))
LANGUAGE plpgsql
SECURITY DEFINER
SET search_path = public, pg_temp
AS $$
DECLARE
    found_phone phones%ROWTYPE;
BEGIN
    "RETURN_VALUE" := 0;
    "nError" := 0;
    "strMAC2" := '';
    "strASN" := '';
    "strSN" := '';

    SELECT * INTO found_phone FROM phones WHERE lower(mac) = lower("strMAC");
    IF NOT FOUND THEN
        "nError" := -1;
        RETURN;
    END IF;
    "strMAC2" := coalesce(found_phone.mac2, '');
    "strASN" := coalesce(found_phone.asn, '');
    "strSN" := coalesce(found_phone.sn, '');
END;
$$;

CREATE OR REPLACE FUNCTION sp_gethash(
    OUT "RETURN_VALUE" integer,
    OUT "nError" integer,
    OUT "strPwdHash" varchar(255),
    IN "strASN" varchar(12))
LANGUAGE plpgsql
SECURITY DEFINER
SET search_path = public, pg_temp
AS $$
DECLARE
    found_hash varchar(255);
BEGIN
    "RETURN_VALUE" := 0;
    "nError" := 0;
    "strPwdHash" := '';

    SELECT pwd_hash INTO found_hash FROM envelopes WHERE lower(asn) = lower("strASN");
    IF NOT FOUND THEN
        "nError" := -2;
        RETURN;
    END IF;
    "strPwdHash" := coalesce(found_hash, '');
END;
$$;

CREATE OR REPLACE FUNCTION sp_storetestresults(
    OUT "RETURN_VALUE" integer,
    OUT "nError" integer,
    OUT "strPwdHash" varchar(255),
    IN "strMAC" varchar(12),
    IN "strMAC2" varchar(12),
    IN "strASN" varchar(12),
    IN "strSN" varchar(12),
    IN "nKeys" integer,
    IN "nLeds" integer,
    IN "nAudio" integer,
    IN "nDisplay" integer,
    IN "nIsMAC1OK" integer,
    IN "nIsMAC2OK" integer,
    IN "nIsSNOK" integer,
    IN "nIsASNOK" integer)
LANGUAGE plpgsql
SECURITY DEFINER
SET search_path = public, pg_temp
AS $$
BEGIN
    "RETURN_VALUE" := 0;
    "nError" := 0;
    "strPwdHash" := '';

    -- The block is a subtransaction: on any error everything it wrote is
    -- undone, so a failed store leaves neither a result nor a phone change.
    BEGIN
        INSERT INTO test_results (mac, mac2, asn, sn, keys, leds, audio, display,
                                  is_mac1_ok, is_mac2_ok, is_sn_ok, is_asn_ok)
        VALUES ("strMAC", "strMAC2", "strASN", "strSN", "nKeys", "nLeds", "nAudio", "nDisplay",
                "nIsMAC1OK", "nIsMAC2OK", "nIsSNOK", "nIsASNOK");

        -- Only a phone whose four labels all checked out gets them on record.
        IF "nIsMAC1OK" = 1 AND "nIsMAC2OK" = 1 AND "nIsSNOK" = 1 AND "nIsASNOK" = 1 THEN
            -- A new envelope means a new root password: until the phone
            -- reports it set, it is not.
            IF EXISTS (SELECT 1 FROM phones
                       WHERE lower(mac) = lower("strMAC") AND lower(asn) <> lower("strASN")) THEN
                INSERT INTO password_history (mac, pwd_set) VALUES ("strMAC", false);
            END IF;
            INSERT INTO phones AS p (mac, mac2, asn, sn)
            VALUES ("strMAC", "strMAC2", "strASN", "strSN")
            ON CONFLICT ((lower(mac))) DO UPDATE
                SET mac2 = EXCLUDED.mac2, asn = EXCLUDED.asn, sn = EXCLUDED.sn,
                    pwd_set = p.pwd_set AND lower(p.asn) = lower(EXCLUDED.asn),
                    pwd_set_at = CASE WHEN lower(p.asn) = lower(EXCLUDED.asn) THEN p.pwd_set_at END;
        END IF;

        "strPwdHash" := coalesce((SELECT pwd_hash FROM envelopes WHERE lower(asn) = lower("strASN")), '');
    EXCEPTION WHEN OTHERS THEN
        "strPwdHash" := '';
        "nError" := -1;
        RAISE LOG 'sp_storetestresults for %: % (SQLSTATE %)', "strMAC", SQLERRM, SQLSTATE;
        -- The block above is undone; this row is what stays of the failure.
        BEGIN
            INSERT INTO procedure_errors (procedure_name, error_number, error_text, mac)
            VALUES ('sp_storetestresults', SQLSTATE, SQLERRM, "strMAC");
        EXCEPTION WHEN OTHERS THEN
            RAISE WARNING 'sp_storetestresults could not record its error: %', SQLERRM;
        END;
    END;
END;
$$;

CREATE OR REPLACE FUNCTION sp_setpasswordstatus(
    OUT "RETURN_VALUE" integer,
    OUT "nError" integer,
    IN "strMAC" varchar(12),
    IN "bIsPwdSet" integer)
LANGUAGE plpgsql
SECURITY DEFINER
SET search_path = public, pg_temp
AS $$
BEGIN
    "RETURN_VALUE" := 0;
    "nError" := 0;

    BEGIN
        UPDATE phones SET pwd_set = ("bIsPwdSet" <> 0), pwd_set_at = now()
            WHERE lower(mac) = lower("strMAC");
        -- Kept for phones not on record too: the report is not lost.
        INSERT INTO password_history (mac, pwd_set) VALUES ("strMAC", "bIsPwdSet" <> 0);
    EXCEPTION WHEN OTHERS THEN
        "nError" := -1;
        RAISE LOG 'sp_setpasswordstatus for %: % (SQLSTATE %)', "strMAC", SQLERRM, SQLSTATE;
        BEGIN
            INSERT INTO procedure_errors (procedure_name, error_number, error_text, mac)
            VALUES ('sp_setpasswordstatus', SQLSTATE, SQLERRM, "strMAC");
        EXCEPTION WHEN OTHERS THEN
            RAISE WARNING 'sp_setpasswordstatus could not record its error: %', SQLERRM;
        END;
    END;
END;
$$;
