-- Tables of the production database (SQL Server 2016 or later). Safe to run
-- again: a table that exists is left as it is. Run with sqlcmd (GO separates
-- batches).
--
-- Texts are kept exactly as the station sends them. MACs and envelope numbers
-- carry a case-insensitive collation, the way the station compares labels, so
-- lookups and keys ignore case whatever the database's default collation.

SET NOCOUNT ON;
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
        CONSTRAINT PK_TestResults PRIMARY KEY (ID)
    );
END;
GO

IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'IX_TestResults_MAC' AND object_id = OBJECT_ID(N'dbo.TestResults'))
    CREATE INDEX IX_TestResults_MAC ON dbo.TestResults (MAC);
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
        CONSTRAINT PK_PasswordHistory PRIMARY KEY (ID)
    );
END;
GO

IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'IX_PasswordHistory_MAC' AND object_id = OBJECT_ID(N'dbo.PasswordHistory'))
    CREATE INDEX IX_PasswordHistory_MAC ON dbo.PasswordHistory (MAC);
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
