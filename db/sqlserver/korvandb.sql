-- Schema objects of the site database KorvanDB that the object model reads and writes, for SQL
-- Server, as the system expects them. The tests run the same objects on PostgreSQL
-- (db/postgres/korvandb.sql). Run in KorvanDB by an administrator; the application role
-- ljicby_hzk_ahhw must exist.
SET QUOTED_IDENTIFIER ON;
GO

CREATE TABLE dbo.Doors (
    ID_DOOR int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    DoorDescriptor nvarchar(100) NOT NULL DEFAULT N'',
    IpAddr nvarchar(50) NOT NULL DEFAULT N'<LocalIP>',
    COMPort int NOT NULL DEFAULT 1,
    Line int NOT NULL DEFAULT 0,
    ContrAddr int NOT NULL DEFAULT 1,
    ContrType int NOT NULL DEFAULT 0,
    ContrEnabled bit NOT NULL DEFAULT 1,
    AreaName nvarchar(100) NULL,
    GraphPlan nvarchar(255) NULL,
    SoundFileName nvarchar(255) NULL,
    DoorAlarmNoArmed bit NOT NULL DEFAULT 0,
    Perimeter bit NOT NULL DEFAULT 0,
    AutoClose bit NOT NULL DEFAULT 0,
    APB_Enabled bit NOT NULL DEFAULT 0,
    Turnstile bit NOT NULL DEFAULT 0,
    RealAccess bit NOT NULL DEFAULT 0,
    LockTime int NOT NULL DEFAULT 5,
    HasDoorContact bit NOT NULL DEFAULT 1,
    CheckAUXInput bit NOT NULL DEFAULT 0,
    CheckAUXInput2 bit NOT NULL DEFAULT 0,
    AlarmSensor24h bit NOT NULL DEFAULT 0,
    ExitTime int NOT NULL DEFAULT 0,
    AuxHas4State bit NOT NULL DEFAULT 0,
    AuxHas4State2 bit NOT NULL DEFAULT 0,
    KSound bit NOT NULL DEFAULT 1,
    KBlocking bit NOT NULL DEFAULT 1,
    KLight bit NOT NULL DEFAULT 1,
    KOffTime int NOT NULL DEFAULT 20,
    KLightTime int NOT NULL DEFAULT 10,
    KConfig int NOT NULL DEFAULT 1,
    LastUpdate datetime NOT NULL DEFAULT GETDATE()
);
GO

CREATE TRIGGER dbo.DoorsTouch ON dbo.Doors AFTER UPDATE AS
BEGIN
    SET NOCOUNT ON;
    IF UPDATE(LastUpdate) RETURN;
    UPDATE d SET LastUpdate = GETDATE() FROM dbo.Doors d JOIN inserted i ON i.ID_DOOR = d.ID_DOOR;
END
GO

CREATE VIEW dbo.doors_view AS
    SELECT ID_DOOR, DoorDescriptor, IpAddr, COMPort, Line, ContrAddr, ContrType, ContrEnabled,
           AreaName, GraphPlan, SoundFileName, DoorAlarmNoArmed, Perimeter, AutoClose,
           APB_Enabled, Turnstile, RealAccess, LockTime, HasDoorContact, CheckAUXInput,
           CheckAUXInput2, AlarmSensor24h, ExitTime, AuxHas4State, AuxHas4State2, KSound,
           KBlocking, KLight, KOffTime, KLightTime, KConfig, LastUpdate
    FROM dbo.Doors;
GO

CREATE TABLE dbo.AlarmZone (
    ID_ZONE int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    DOOR_ID int NOT NULL,
    ZONE_NO int NOT NULL,
    ZONE_NAME nvarchar(50) NULL,
    SHORT_NAME nvarchar(20) NULL,
    Enabled bit NOT NULL DEFAULT 1,
    SKIP_ZONE bit NOT NULL DEFAULT 0,
    [4STATE_ZONE] bit NOT NULL DEFAULT 1,
    FIRE_ZONE bit NOT NULL DEFAULT 0,
    [24HOURS] bit NOT NULL DEFAULT 0,
    DELAY_ALARM int NOT NULL DEFAULT 0,
    DELAY_SET_ARM int NOT NULL DEFAULT 0,
    SLUGGISHENESS int NOT NULL DEFAULT 300,
    CONSTRAINT AlarmZone_DoorZone UNIQUE (DOOR_ID, ZONE_NO)
);

CREATE TABLE dbo.AlarmAreas (
    ID_AREA int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    DOOR_ID int NOT NULL,
    NAME nvarchar(50) NULL,
    SHORTNAME nvarchar(20) NULL,
    ENABLED bit NOT NULL DEFAULT 1
);

-- One row per area with a null ZONE_ID that carries the area's number, one per linked zone.
CREATE TABLE dbo.ZoneLinks (
    ID_ZONELINK int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    ZONE_ID int NULL REFERENCES dbo.AlarmZone (ID_ZONE) ON DELETE CASCADE,
    AREA_ID int NOT NULL REFERENCES dbo.AlarmAreas (ID_AREA) ON DELETE CASCADE,
    AREA_NO int NOT NULL
);

CREATE TABLE dbo.Relay (
    ID_RELAY int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    DOOR_ID int NOT NULL,
    RELAY_NO int NOT NULL,
    RELAY_ON_ALARM bit NOT NULL DEFAULT 1,
    RELAY_ON_DS bit NOT NULL DEFAULT 0,
    RELAY_ON_TAMPER bit NOT NULL DEFAULT 0,
    RELAY_ON_ARM bit NOT NULL DEFAULT 0,
    RELAY_DELAY int NOT NULL DEFAULT 0,
    RELAY_TYPE int NOT NULL DEFAULT 1,
    RELAY_TIME int NOT NULL DEFAULT 3,
    CONSTRAINT Relay_DoorRelay UNIQUE (DOOR_ID, RELAY_NO)
);

CREATE TABLE dbo.RelayLinks (
    ID_RELAYLINK int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    AREA_ID int NOT NULL REFERENCES dbo.AlarmAreas (ID_AREA) ON DELETE CASCADE,
    RELAY_ID int NOT NULL REFERENCES dbo.Relay (ID_RELAY) ON DELETE CASCADE
);

CREATE INDEX AlarmAreas_Door ON dbo.AlarmAreas (DOOR_ID);
CREATE INDEX ZoneLinks_Area ON dbo.ZoneLinks (AREA_ID);
CREATE INDEX RelayLinks_Relay ON dbo.RelayLinks (RELAY_ID);
GO

GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.Doors TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.AlarmZone TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.AlarmAreas TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.ZoneLinks TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.Relay TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.RelayLinks TO ljicby_hzk_ahhw;
GRANT SELECT, UPDATE ON dbo.doors_view TO ljicby_hzk_ahhw;
GO
