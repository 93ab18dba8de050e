-- The bank's database and its three roles, each with only what it needs. Run once on the
-- primary, then give each role a password:
--   sudo -u postgres psql -v ON_ERROR_STOP=1 -f /usr/share/chati/postgresql/bank.sql
--   sudo -u postgres psql -c '\password chati' -c '\password chati_reader' -c '\password chati_standby'
-- Nothing here is to change.

-- Imports and removals: owns the database; the first import creates the tables in it.
CREATE ROLE chati LOGIN;
-- The replicas: read the tables, nothing else. They read from a standby, which refuses writes
-- anyway; the role keeps a replica pointed at the primary by mistake from writing too.
CREATE ROLE chati_reader LOGIN;
-- The standbys: base backup and stream of changes. REPLICATION reads every database of the
-- cluster, so it goes to a role of its own that can log in to none of them.
CREATE ROLE chati_standby LOGIN REPLICATION;

CREATE DATABASE chati OWNER chati ENCODING 'UTF8' LOCALE 'C.UTF-8' TEMPLATE template0;
REVOKE ALL ON DATABASE chati FROM PUBLIC;
GRANT CONNECT ON DATABASE chati TO chati_reader;

\connect chati
REVOKE ALL ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO chati_reader;
ALTER DEFAULT PRIVILEGES FOR ROLE chati IN SCHEMA public GRANT SELECT ON TABLES TO chati_reader;
