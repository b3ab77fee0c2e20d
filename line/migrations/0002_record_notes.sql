-- What a run accepted that it would refuse by default (bad checksums taken, ...), as the
-- station noted it: one text per note, in the station's order.
ALTER TABLE records ADD COLUMN notes jsonb NOT NULL DEFAULT '[]';
