-- The station's four calls (SQL Server 2016 SP1 or later). Safe to run again.
-- Run with sqlcmd after schema.sql (GO separates batches).
--
-- The station binds the parameters by position: the return value (always 0,
-- never read), @nError (the status), then each procedure's own parameters in
-- the order declared here. Every OUTPUT parameter is set on every path, texts
-- to N'' rather than NULL. Values are only ever bound, never spliced into SQL.
--
-- The two procedures that write end in @strRunID, the station's identifier of
-- the test run. A call sent again with a run on record (its first answer was
-- lost) writes nothing and answers as the first did. NULL or N'' marks no
-- run: such a call stores as it comes, as before there were run identifiers,
-- and a caller of that time, which sends one parameter less, gets the default.

-- A procedure keeps these two as they were when it was made, and the unique
-- indexes on RunID (filtered) refuse writes made with either off (sqlcmd
-- starts with QUOTED_IDENTIFIER off). The writing procedures set the others
-- such an index needs themselves.
SET ANSI_NULLS ON;
SET QUOTED_IDENTIFIER ON;
GO

CREATE OR ALTER PROCEDURE dbo.sp_GetPhoneInfo
    @nError int OUTPUT,
    @strMAC2 nvarchar(12) OUTPUT,
    @strASN nvarchar(12) OUTPUT,
    @strSN nvarchar(12) OUTPUT,
    @strMAC nvarchar(12)
AS
BEGIN
    SET NOCOUNT ON;
    SET @nError = 0;
    SET @strMAC2 = N'';
    SET @strASN = N'';
    SET @strSN = N'';

    SELECT @strMAC2 = ISNULL(MAC2, N''), @strASN = ISNULL(ASN, N''), @strSN = ISNULL(SN, N'')
    FROM dbo.Phones
    WHERE MAC = @strMAC;

    IF @@ROWCOUNT = 0
        SET @nError = -1;

    RETURN 0;
END;
GO

CREATE OR ALTER PROCEDURE dbo.sp_GetHash
    @nError int OUTPUT,
    @strPwdHash nvarchar(255) OUTPUT,
    @strASN nvarchar(12)
AS
BEGIN
    SET NOCOUNT ON;
    SET @nError = 0;
    SET @strPwdHash = N'';

    SELECT @strPwdHash = ISNULL(PwdHash, N'')
    FROM dbo.Envelopes
    WHERE ASN = @strASN;

    IF @@ROWCOUNT = 0
        SET @nError = -2;

    RETURN 0;
END;
GO

CREATE OR ALTER PROCEDURE dbo.sp_StoreTestResults
    @nError int OUTPUT,
    @strPwdHash nvarchar(255) OUTPUT,
    @strMAC nvarchar(12),
    @strMAC2 nvarchar(12),
    @strASN nvarchar(12),
    @strSN nvarchar(12),
    @nKeys int,
    @nLeds int,
    @nAudio int,
    @nDisplay int,
    @nIsMAC1OK int,
    @nIsMAC2OK int,
    @nIsSNOK int,
    @nIsASNOK int,
    @strRunID nvarchar(36) = NULL
AS
BEGIN
    SET NOCOUNT ON;
    -- Any error dooms the transaction, so CATCH can only roll it back whole.
    SET XACT_ABORT ON;
    SET @nError = 0;
    SET @strPwdHash = N'';
    -- What writing through a filtered index needs, whatever the session's.
    SET ANSI_WARNINGS ON;
    SET ANSI_PADDING ON;
    SET CONCAT_NULL_YIELDS_NULL ON;
    SET ARITHABORT ON;
    SET NUMERIC_ROUNDABORT OFF;

    DECLARE @strRun nvarchar(36) = NULLIF(@strRunID, N'');
    DECLARE @strHashASN nvarchar(12) = @strASN;
    DECLARE @bStored bit = 0;

    BEGIN TRY
        BEGIN TRANSACTION;

        -- Stored by the run's first call already: nothing is written, and the
        -- hash is that of the envelope the first call stored. The locks hold
        -- a second call for the same run until the first one has ended.
        IF @strRun IS NOT NULL
            SELECT @bStored = 1, @strHashASN = ASN
            FROM dbo.TestResults WITH (UPDLOCK, HOLDLOCK)
            WHERE RunID = @strRun;

        IF @bStored = 0
            INSERT INTO dbo.TestResults (MAC, MAC2, ASN, SN, nKeys, nLeds, nAudio, nDisplay,
                                         IsMAC1OK, IsMAC2OK, IsSNOK, IsASNOK, RunID)
            VALUES (@strMAC, @strMAC2, @strASN, @strSN, @nKeys, @nLeds, @nAudio, @nDisplay,
                    @nIsMAC1OK, @nIsMAC2OK, @nIsSNOK, @nIsASNOK, @strRun);

        -- Only a phone whose four labels all checked out gets them on record.
        -- HOLDLOCK keeps a second station from inserting the same phone in between.
        IF @bStored = 0 AND @nIsMAC1OK = 1 AND @nIsMAC2OK = 1 AND @nIsSNOK = 1 AND @nIsASNOK = 1
        BEGIN
            -- A new envelope means a new root password: until the phone
            -- reports it set, it is not. ASN compares ignoring case (its
            -- collation).
            IF EXISTS (SELECT 1 FROM dbo.Phones WITH (UPDLOCK, HOLDLOCK)
                       WHERE MAC = @strMAC AND ASN <> @strASN)
                INSERT INTO dbo.PasswordHistory (MAC, PwdSet) VALUES (@strMAC, 0);

            UPDATE dbo.Phones WITH (UPDLOCK, HOLDLOCK)
            SET MAC2 = @strMAC2, ASN = @strASN, SN = @strSN,
                PwdSet = CASE WHEN ASN = @strASN THEN PwdSet ELSE 0 END,
                PwdSetAt = CASE WHEN ASN = @strASN THEN PwdSetAt ELSE NULL END
            WHERE MAC = @strMAC;

            IF @@ROWCOUNT = 0
                INSERT INTO dbo.Phones (MAC, MAC2, ASN, SN)
                VALUES (@strMAC, @strMAC2, @strASN, @strSN);
        END;

        SELECT @strPwdHash = ISNULL(PwdHash, N'')
        FROM dbo.Envelopes
        WHERE ASN = @strHashASN;

        COMMIT TRANSACTION;
    END TRY
    BEGIN CATCH
        DECLARE @nCaught int = ERROR_NUMBER(), @strCaught nvarchar(4000) = ERROR_MESSAGE();
        IF XACT_STATE() <> 0
            ROLLBACK TRANSACTION;
        SET @strPwdHash = N'';
        SET @nError = -1;
        -- The transaction is undone; this row is what stays of the failure.
        BEGIN TRY
            INSERT INTO dbo.ProcedureErrors (ProcedureName, ErrorNumber, ErrorText, MAC)
            VALUES (N'sp_StoreTestResults', @nCaught, @strCaught, @strMAC);
        END TRY
        BEGIN CATCH
            SET @nError = -1;
        END CATCH;
    END CATCH;

    RETURN 0;
END;
GO

CREATE OR ALTER PROCEDURE dbo.sp_SetPasswordStatus
    @nError int OUTPUT,
    @strMAC nvarchar(12),
    @bIsPwdSet int,
    @strRunID nvarchar(36) = NULL
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    SET @nError = 0;
    SET ANSI_WARNINGS ON;
    SET ANSI_PADDING ON;
    SET CONCAT_NULL_YIELDS_NULL ON;
    SET ARITHABORT ON;
    SET NUMERIC_ROUNDABORT OFF;

    DECLARE @strRun nvarchar(36) = NULLIF(@strRunID, N'');

    BEGIN TRY
        BEGIN TRANSACTION;

        -- The run's report on record already (the answer to its first call
        -- was lost) changes nothing; the locks hold a second call for the
        -- same run until the first one has ended.
        IF @strRun IS NULL
           OR NOT EXISTS (SELECT 1 FROM dbo.PasswordHistory WITH (UPDLOCK, HOLDLOCK) WHERE RunID = @strRun)
        BEGIN
            UPDATE dbo.Phones
            SET PwdSet = CAST(@bIsPwdSet AS bit), PwdSetAt = SYSDATETIME()
            WHERE MAC = @strMAC;

            -- Kept for phones not on record too: the report is not lost.
            INSERT INTO dbo.PasswordHistory (MAC, PwdSet, RunID)
            VALUES (@strMAC, CAST(@bIsPwdSet AS bit), @strRun);
        END;

        COMMIT TRANSACTION;
    END TRY
    BEGIN CATCH
        DECLARE @nCaught int = ERROR_NUMBER(), @strCaught nvarchar(4000) = ERROR_MESSAGE();
        IF XACT_STATE() <> 0
            ROLLBACK TRANSACTION;
        SET @nError = -1;
        BEGIN TRY
            INSERT INTO dbo.ProcedureErrors (ProcedureName, ErrorNumber, ErrorText, MAC)
            VALUES (N'sp_SetPasswordStatus', @nCaught, @strCaught, @strMAC);
        END TRY
        BEGIN CATCH
            SET @nError = -1;
        END CATCH;
    END CATCH;

    RETURN 0;
END;
GO
