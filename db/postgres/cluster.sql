-- Cluster-wide objects of the test site: the site login, the application role and the two
-- databases the provider connects to. Run as the superuser with
--   psql -v login=... -v login_password=... -v approle=...
\set ON_ERROR_STOP on

-- The site login. NOINHERIT: connected alone it holds none of the application role's rights;
-- it gets them only once sp_setapprole has switched the session to the role.
CREATE ROLE :"login" LOGIN NOINHERIT PASSWORD :'login_password';

-- The application role: no login of its own, entered only through sp_setapprole.
CREATE ROLE :"approle" NOLOGIN;
GRANT :"approle" TO :"login";

CREATE DATABASE "KorvanDB";
CREATE DATABASE master;
-- Only the logins granted below may connect; temporary tables stay open to all, as on SQL Server.
REVOKE CONNECT ON DATABASE "KorvanDB" FROM PUBLIC;
REVOKE CONNECT ON DATABASE master FROM PUBLIC;
GRANT CONNECT ON DATABASE "KorvanDB" TO :"login";
GRANT CONNECT ON DATABASE master TO :"login";

-- Names resolve as on SQL Server, where the site's objects live in dbo.
ALTER DATABASE "KorvanDB" SET search_path = dbo, public;
