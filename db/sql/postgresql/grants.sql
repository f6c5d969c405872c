-- The station's role (PostgreSQL): it may run the four functions and nothing
-- else; no table can be read or changed through it. Run after schema.sql and
-- functions.sql, as the owner of the functions (or a superuser). Safe to run
-- again.
--
-- Each station logs in with a login role of its own that is a member of
-- morvane_station, for example:
--   CREATE ROLE station_line1 LOGIN PASSWORD '...' IN ROLE morvane_station;
-- This script holds no password.

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'morvane_station') THEN
        CREATE ROLE morvane_station NOLOGIN;
    END IF;
END
$$;

-- The functions run with their owner's rights (SECURITY DEFINER) and a fixed
-- search path that starts with public: nobody but the owner may create
-- objects there that could stand in for the tables.
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO morvane_station;

-- A new function may be run by every role until this is said.
REVOKE ALL ON FUNCTION sp_getphoneinfo(varchar) FROM PUBLIC;
REVOKE ALL ON FUNCTION sp_gethash(varchar) FROM PUBLIC;
REVOKE ALL ON FUNCTION sp_storetestresults(varchar, varchar, varchar, varchar,
    integer, integer, integer, integer, integer, integer, integer, integer, varchar) FROM PUBLIC;
REVOKE ALL ON FUNCTION sp_setpasswordstatus(varchar, integer, varchar) FROM PUBLIC;

GRANT EXECUTE ON FUNCTION sp_getphoneinfo(varchar) TO morvane_station;
GRANT EXECUTE ON FUNCTION sp_gethash(varchar) TO morvane_station;
GRANT EXECUTE ON FUNCTION sp_storetestresults(varchar, varchar, varchar, varchar,
    integer, integer, integer, integer, integer, integer, integer, integer, varchar) TO morvane_station;
GRANT EXECUTE ON FUNCTION sp_setpasswordstatus(varchar, integer, varchar) TO morvane_station;

-- Whatever was granted before, the role reads and writes no table.
REVOKE ALL ON ALL TABLES IN SCHEMA public FROM morvane_station;
REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM morvane_station;
