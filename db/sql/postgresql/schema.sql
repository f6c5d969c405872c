-- Tables of the production database (PostgreSQL). Safe to run again: nothing
-- that exists is dropped or changed; a column that a later version added is
-- added to a table made before it, its rows kept.
--
-- Texts are kept exactly as the station sends them. MACs and envelope numbers
-- are looked up case-insensitively, the way the station compares labels, so
-- each is unique regardless of case.

CREATE TABLE IF NOT EXISTS phones (
    mac         varchar(12) NOT NULL PRIMARY KEY,
    mac2        varchar(12) NOT NULL,
    asn         varchar(12) NOT NULL,
    sn          varchar(12) NOT NULL,
    pwd_set     boolean     NOT NULL DEFAULT false,
    pwd_set_at  timestamptz NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS phones_mac_ci ON phones (lower(mac));

-- Filled by production when the envelopes are printed.
CREATE TABLE IF NOT EXISTS envelopes (
    asn       varchar(12)  NOT NULL PRIMARY KEY,
    pwd_hash  varchar(255) NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS envelopes_asn_ci ON envelopes (lower(asn));

-- One row per stored test, whatever its outcome.
CREATE TABLE IF NOT EXISTS test_results (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    mac          varchar(12) NOT NULL,
    mac2         varchar(12) NOT NULL,
    asn          varchar(12) NOT NULL,
    sn           varchar(12) NOT NULL,
    keys         integer     NOT NULL,
    leds         integer     NOT NULL,
    audio        integer     NOT NULL,
    display      integer     NOT NULL,
    is_mac1_ok   integer     NOT NULL,
    is_mac2_ok   integer     NOT NULL,
    is_sn_ok     integer     NOT NULL,
    is_asn_ok    integer     NOT NULL,
    tested_at    timestamptz NOT NULL DEFAULT now(),
    run_id       varchar(36) NULL
);
CREATE INDEX IF NOT EXISTS test_results_mac ON test_results (lower(mac));
-- The test run the result belongs to, as the station names it: a store sent
-- again for a run on record stores nothing. Results stored before there was
-- one, or by a caller that gives none, have NULL, which the index lets repeat.
ALTER TABLE test_results ADD COLUMN IF NOT EXISTS run_id varchar(36) NULL;
CREATE UNIQUE INDEX IF NOT EXISTS test_results_run_id ON test_results (run_id);
-- Reports and listings pick a range of test times.
CREATE INDEX IF NOT EXISTS test_results_tested_at ON test_results (tested_at);

-- Every report of a phone's root password, including phones not on record,
-- and every time a new envelope on record set it back to not set. The latest
-- row of a phone is its password status.
CREATE TABLE IF NOT EXISTS password_history (
    id       bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    mac      varchar(12) NOT NULL,
    pwd_set  boolean     NOT NULL,
    set_at   timestamptz NOT NULL DEFAULT now(),
    run_id   varchar(36) NULL
);
CREATE INDEX IF NOT EXISTS password_history_mac ON password_history (lower(mac));
-- The test run whose report the row is: the same report sent again adds no
-- row. Rows of a new envelope, and of reports without a run, have NULL.
ALTER TABLE password_history ADD COLUMN IF NOT EXISTS run_id varchar(36) NULL;
CREATE UNIQUE INDEX IF NOT EXISTS password_history_run_id ON password_history (run_id);

-- Every error a function caught and turned into "nError" -1, so that the
-- administrator can see why a station reported a failed store. The station's
-- role cannot read it.
CREATE TABLE IF NOT EXISTS procedure_errors (
    id              bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    logged_at       timestamptz  NOT NULL DEFAULT now(),
    procedure_name  text         NOT NULL,
    error_number    varchar(5)   NOT NULL,  -- the SQLSTATE
    error_text      text         NOT NULL,
    mac             varchar(12)  NULL       -- the phone the call was about
);
