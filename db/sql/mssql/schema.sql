-- Tables of the production database (SQL Server 2016 or later). Safe to run
-- again: a table that exists is left as it is, except that a column a later
-- version added is added to it, its rows kept. Run with sqlcmd (GO separates
-- batches).
--
-- Texts are kept exactly as the station sends them. MACs and envelope numbers
-- carry a case-insensitive collation, the way the station compares labels, so
-- lookups and keys ignore case whatever the database's default collation.

SET NOCOUNT ON;
-- The filtered indexes below can be made only so (sqlcmd starts with
-- QUOTED_IDENTIFIER off).
SET ANSI_NULLS ON;
SET QUOTED_IDENTIFIER ON;
GO

IF OBJECT_ID(N'dbo.Phones', N'U') IS NULL
BEGIN
    CREATE TABLE dbo.Phones (
        MAC        nvarchar(12) COLLATE Latin1_General_CI_AS NOT NULL,
        MAC2       nvarchar(12) NOT NULL,
        ASN        nvarchar(12) NOT NULL,
        SN         nvarchar(12) NOT NULL,
        PwdSet     bit          NOT NULL CONSTRAINT DF_Phones_PwdSet DEFAULT (0),
        PwdSetAt   datetime2(3) NULL,
        CONSTRAINT PK_Phones PRIMARY KEY (MAC)
    );
END;
GO

-- Filled by production when the envelopes are printed.
IF OBJECT_ID(N'dbo.Envelopes', N'U') IS NULL
BEGIN
    CREATE TABLE dbo.Envelopes (
        ASN        nvarchar(12)  COLLATE Latin1_General_CI_AS NOT NULL,
        PwdHash    nvarchar(255) NOT NULL,
        CONSTRAINT PK_Envelopes PRIMARY KEY (ASN)
    );
END;
GO

-- One row per stored test, whatever its outcome.
IF OBJECT_ID(N'dbo.TestResults', N'U') IS NULL
BEGIN
    CREATE TABLE dbo.TestResults (
        ID         bigint IDENTITY(1, 1) NOT NULL,
        MAC        nvarchar(12) COLLATE Latin1_General_CI_AS NOT NULL,
        MAC2       nvarchar(12) NOT NULL,
        ASN        nvarchar(12) NOT NULL,
        SN         nvarchar(12) NOT NULL,
        nKeys      int          NOT NULL,
        nLeds      int          NOT NULL,
        nAudio     int          NOT NULL,
        nDisplay   int          NOT NULL,
        IsMAC1OK   int          NOT NULL,
        IsMAC2OK   int          NOT NULL,
        IsSNOK     int          NOT NULL,
        IsASNOK    int          NOT NULL,
        TestedAt   datetime2(3) NOT NULL CONSTRAINT DF_TestResults_TestedAt DEFAULT (SYSDATETIME()),
        RunID      nvarchar(36) NULL,
        CONSTRAINT PK_TestResults PRIMARY KEY (ID)
    );
END;
GO

IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'IX_TestResults_MAC' AND object_id = OBJECT_ID(N'dbo.TestResults'))
    CREATE INDEX IX_TestResults_MAC ON dbo.TestResults (MAC);
GO

-- Reports and listings pick a range of test times.
IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'IX_TestResults_TestedAt' AND object_id = OBJECT_ID(N'dbo.TestResults'))
    CREATE INDEX IX_TestResults_TestedAt ON dbo.TestResults (TestedAt);
GO

-- The test run the result belongs to, as the station names it: a store sent
-- again for a run on record stores nothing. Results stored before there was
-- one, or by a caller that gives none, have NULL; the index holds the others.
IF COL_LENGTH(N'dbo.TestResults', N'RunID') IS NULL
    ALTER TABLE dbo.TestResults ADD RunID nvarchar(36) NULL;
GO

IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'UX_TestResults_RunID' AND object_id = OBJECT_ID(N'dbo.TestResults'))
    CREATE UNIQUE INDEX UX_TestResults_RunID ON dbo.TestResults (RunID) WHERE RunID IS NOT NULL;
GO

-- Every report of a phone's root password, including phones not on record,
-- and every time a new envelope on record set it back to not set. The latest
-- row of a phone is its password status.
IF OBJECT_ID(N'dbo.PasswordHistory', N'U') IS NULL
BEGIN
    CREATE TABLE dbo.PasswordHistory (
        ID         bigint IDENTITY(1, 1) NOT NULL,
        MAC        nvarchar(12) COLLATE Latin1_General_CI_AS NOT NULL,
        PwdSet     bit          NOT NULL,
        SetAt      datetime2(3) NOT NULL CONSTRAINT DF_PasswordHistory_SetAt DEFAULT (SYSDATETIME()),
        RunID      nvarchar(36) NULL,
        CONSTRAINT PK_PasswordHistory PRIMARY KEY (ID)
    );
END;
GO

IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'IX_PasswordHistory_MAC' AND object_id = OBJECT_ID(N'dbo.PasswordHistory'))
    CREATE INDEX IX_PasswordHistory_MAC ON dbo.PasswordHistory (MAC);
GO

-- The test run whose report the row is: the same report sent again adds no
-- row. Rows of a new envelope, and of reports without a run, have NULL.
IF COL_LENGTH(N'dbo.PasswordHistory', N'RunID') IS NULL
    ALTER TABLE dbo.PasswordHistory ADD RunID nvarchar(36) NULL;
GO

IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'UX_PasswordHistory_RunID' AND object_id = OBJECT_ID(N'dbo.PasswordHistory'))
    CREATE UNIQUE INDEX UX_PasswordHistory_RunID ON dbo.PasswordHistory (RunID) WHERE RunID IS NOT NULL;
GO

-- Every error a procedure caught and turned into @nError -1, so that the
-- administrator can see why a station reported a failed store. The station's
-- role cannot read it.
IF OBJECT_ID(N'dbo.ProcedureErrors', N'U') IS NULL
BEGIN
    CREATE TABLE dbo.ProcedureErrors (
        ID             bigint IDENTITY(1, 1) NOT NULL,
        LoggedAt       datetime2(3)   NOT NULL CONSTRAINT DF_ProcedureErrors_LoggedAt DEFAULT (SYSDATETIME()),
        ProcedureName  sysname        NOT NULL,
        ErrorNumber    int            NOT NULL,
        ErrorText      nvarchar(4000) NOT NULL,
        MAC            nvarchar(12)   NULL,
        CONSTRAINT PK_ProcedureErrors PRIMARY KEY (ID)
    );
END;
GO
