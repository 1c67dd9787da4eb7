-- Objects of the site database KorvanDB that the provider needs, on PostgreSQL. Run as the
-- superuser, connected to KorvanDB, with
--   psql -v approle=... -v approle_salt=... -v approle_hash=... -v db_version=...
-- approle_hash is the hex SHA-256 of approle_salt followed by the role password: the password
-- itself is never stored.
\set ON_ERROR_STOP on

CREATE SCHEMA dbo;
REVOKE ALL ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA dbo TO PUBLIC;

-- Application roles and their password checks (SQL Server keeps these in its catalogue).
CREATE TABLE dbo.AppRoleSecret (
    RoleName name PRIMARY KEY,
    Salt text NOT NULL,
    PasswordHash text NOT NULL
);
REVOKE ALL ON dbo.AppRoleSecret FROM PUBLIC;
INSERT INTO dbo.AppRoleSecret VALUES (:'approle', :'approle_salt', :'approle_hash');

CREATE FUNCTION dbo.AppRolePasswordMatches(rolename text, password text) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog AS $$
    SELECT EXISTS (
        SELECT 1 FROM dbo.AppRoleSecret s
        WHERE s.RoleName = rolename
          AND s.PasswordHash = encode(sha256(convert_to(s.Salt || password, 'UTF8')), 'hex'))
$$;
REVOKE ALL ON FUNCTION dbo.AppRolePasswordMatches(text, text) FROM PUBLIC;

-- Stand-in for SQL Server's sp_setapprole: 0 and the session switched to the role when the
-- password matches, 1 and nothing changed otherwise. It runs with the caller's rights, since
-- PostgreSQL allows SET ROLE only there; the password check runs with the owner's.
-- (A member of the role could still SET ROLE by hand; this is a test fixture, not a barrier.)
CREATE FUNCTION dbo.sp_setapprole(rolename text, password text) RETURNS integer
LANGUAGE plpgsql AS $$
BEGIN
    IF rolename IS NULL OR password IS NULL
       OR NOT dbo.AppRolePasswordMatches(rolename, password) THEN
        RETURN 1;
    END IF;
    EXECUTE format('SET ROLE %I', rolename);
    RETURN 0;
END
$$;
REVOKE ALL ON FUNCTION dbo.sp_setapprole(text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION dbo.AppRolePasswordMatches(text, text) TO PUBLIC;
GRANT EXECUTE ON FUNCTION dbo.sp_setapprole(text, text) TO PUBLIC;

-- Schema version. DbVersionForLogin lets a test give its own login another version without
-- disturbing the tests that run beside it.
CREATE TABLE dbo.DbVersion (
    Version integer NOT NULL,
    UpdateDate timestamp(0) NOT NULL DEFAULT localtimestamp(0)
);
INSERT INTO dbo.DbVersion (Version) VALUES (:db_version);

CREATE TABLE dbo.DbVersionForLogin (
    LoginName name PRIMARY KEY,
    Version integer NOT NULL
);

CREATE FUNCTION dbo.uspGetDbVersion() RETURNS TABLE (Version integer, UpdateDate timestamp(0))
LANGUAGE sql STABLE AS $$
    SELECT coalesce((SELECT l.Version FROM dbo.DbVersionForLogin l
                     WHERE l.LoginName = session_user), v.Version),
           v.UpdateDate
    FROM dbo.DbVersion v
    LIMIT 1
$$;
REVOKE ALL ON FUNCTION dbo.uspGetDbVersion() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION dbo.uspGetDbVersion() TO :"approle";
GRANT SELECT ON dbo.DbVersion, dbo.DbVersionForLogin TO :"approle";
