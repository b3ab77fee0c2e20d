-- The line's records and who may write and read them.

-- One row per token: a station writes records in its own name, a viewer reads. Only the
-- token's SHA-256 is kept; revoking a token marks it, so a station's history keeps its name.
CREATE TABLE tokens (
    role text NOT NULL CHECK (role IN ('station', 'viewer')),
    name text NOT NULL,
    token_sha256 text NOT NULL UNIQUE,
    created timestamptz NOT NULL DEFAULT now(),
    revoked timestamptz,
    PRIMARY KEY (role, name)
);

-- One row per handset run, as the station recorded it. started and ended are kept as the
-- station sent them (its clock, its text) and as instants for the filters; received is
-- this server's clock.
CREATE TABLE records (
    id bigserial PRIMARY KEY,
    run_id uuid NOT NULL UNIQUE,
    station text NOT NULL,
    port text NOT NULL,
    unit integer,
    command text NOT NULL,
    started text NOT NULL,
    ended text NOT NULL,
    started_at timestamptz NOT NULL,
    ended_at timestamptz NOT NULL,
    host text NOT NULL,
    operator text,
    profile_hash text,
    files jsonb NOT NULL,
    loader_version text,
    hardware_id text,
    software_id text,
    time_stamp text,
    seed text,
    flash_id text,
    result text NOT NULL
        CHECK (result IN ('PASS', 'OK', 'FAIL', 'MISMATCH', 'INTERRUPTED', 'TIMEOUT', 'REFUSED')),
    status integer NOT NULL,
    status_text text NOT NULL,
    seconds double precision NOT NULL,
    bytes bigint NOT NULL,
    tool text NOT NULL,
    received timestamptz NOT NULL DEFAULT now()
);

-- Listings are newest first, by the station's start time, within a station and port.
CREATE INDEX records_started ON records (started_at DESC, id DESC);
CREATE INDEX records_station_port ON records (station, port, started_at DESC);
-- "Which handsets got this firmware": files @> '[{"sha256": ...}]'.
CREATE INDEX records_files ON records USING gin (files jsonb_path_ops);
