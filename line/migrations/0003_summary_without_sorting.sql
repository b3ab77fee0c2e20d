-- The summary counts each handset once per time window: by its first run in the window.
-- Finding that by sorting every run of the window by handset took most of a summary's
-- time; instead each row keeps when the same handset's run before it on the same station
-- and port started (prev_started_at, null for its first), so a run is a handset's first
-- in a window exactly when that is null or before the window.
ALTER TABLE records ADD COLUMN handset text GENERATED ALWAYS AS (COALESCE(seed, run_id::text)) STORED;
ALTER TABLE records ADD COLUMN prev_started_at timestamptz;
UPDATE records r SET prev_started_at = l.prev
FROM (SELECT id, lag(started_at) OVER (PARTITION BY station, port, handset
                                       ORDER BY started_at, id) AS prev
      FROM records) l
WHERE l.id = r.id AND l.prev IS NOT NULL;
-- A handset's runs on a station and port, in order: what an insert reads to keep
-- prev_started_at true when runs arrive out of order.
CREATE INDEX records_handset ON records (station, port, handset, started_at, id);
-- What the summary reads of every run in a window, from the index alone.
CREATE INDEX records_window ON records (started_at)
    INCLUDE (station, port, result, ended_at, prev_started_at);
-- The failures of a window, for the summary's most frequent failure codes.
CREATE INDEX records_failures ON records (started_at) INCLUDE (station, port, status, status_text)
    WHERE result NOT IN ('PASS', 'OK');
