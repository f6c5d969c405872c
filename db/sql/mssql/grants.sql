-- The station's role (SQL Server): it may execute the four procedures and
-- nothing else; no table can be read or changed through it. Run with sqlcmd
-- after schema.sql and procedures.sql, as the database owner. Safe to run
-- again.
--
-- The procedures and the tables belong to dbo, so a procedure reaches the
-- tables through the ownership chain: EXECUTE is all the station needs, and
-- the DENY below does not stop the procedures.
--
-- Each station logs in with a login of its own, made a member of the role:
--   CREATE LOGIN station_line1 WITH PASSWORD = '...';
--   CREATE USER station_line1 FOR LOGIN station_line1;
--   ALTER ROLE morvane_station ADD MEMBER station_line1;
-- This script holds no password.

SET NOCOUNT ON;
GO

IF DATABASE_PRINCIPAL_ID(N'morvane_station') IS NULL
    CREATE ROLE morvane_station AUTHORIZATION dbo;
GO

GRANT EXECUTE ON OBJECT::dbo.sp_GetPhoneInfo TO morvane_station;
GRANT EXECUTE ON OBJECT::dbo.sp_GetHash TO morvane_station;
GRANT EXECUTE ON OBJECT::dbo.sp_StoreTestResults TO morvane_station;
GRANT EXECUTE ON OBJECT::dbo.sp_SetPasswordStatus TO morvane_station;
GO

-- Even a membership in db_datareader or db_datawriter given by mistake reads
-- or writes nothing directly.
DENY SELECT, INSERT, UPDATE, DELETE ON SCHEMA::dbo TO morvane_station;
GO
