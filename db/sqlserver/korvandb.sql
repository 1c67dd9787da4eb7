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

CREATE VIEW dbo.Doors_View AS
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
-- Deleting a zone or an area looks up its link rows.
CREATE INDEX ZoneLinks_Zone ON dbo.ZoneLinks (ZONE_ID);
CREATE INDEX RelayLinks_Area ON dbo.RelayLinks (AREA_ID);
CREATE INDEX RelayLinks_Relay ON dbo.RelayLinks (RELAY_ID);
GO

GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.Doors TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.AlarmZone TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.AlarmAreas TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.ZoneLinks TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.Relay TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.RelayLinks TO ljicby_hzk_ahhw;
GRANT SELECT, UPDATE ON dbo.Doors_View TO ljicby_hzk_ahhw;
GO

-- Video servers; SystemType tells the video system (1 Vrx, 2 GOAL).
CREATE TABLE dbo.Servers (
    ID_Server int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    Name nvarchar(255) NULL,
    IP nvarchar(255) NULL,
    Port int NULL,
    SystemType int NOT NULL
);
GO

-- Cameras: CameraName is the stored name. Name is the same text under the column name that the
-- video adapters read; it is computed, so the two can never disagree and writers set CameraName.
CREATE TABLE dbo.Cameras (
    ID_Camera int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    CameraName nvarchar(255) NULL,
    Name AS CameraName PERSISTED,
    Number int NULL,
    SERVER_ID int NULL,
    Type int NULL,
    Path nvarchar(1024) NULL
);
GO

-- Adds a camera and answers its row, with 0 as the return value.
CREATE PROCEDURE dbo.uspAddCamera @CameraName nvarchar(255), @ServerID int, @Type int,
    @Path nvarchar(1024), @Number int AS
BEGIN
    SET NOCOUNT ON;
    INSERT INTO dbo.Cameras (CameraName, SERVER_ID, Type, Path, Number)
        OUTPUT inserted.ID_Camera
        VALUES (@CameraName, @ServerID, @Type, @Path, @Number);
    RETURN 0;
END
GO

-- Anti-passback areas: one row per door (Device_ID, a door's ID_DOOR) of an area.
CREATE TABLE dbo.APBAreas (
    ID_APB int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    APBArea_ID int NOT NULL,
    Device_ID int NOT NULL
);
CREATE INDEX APBAreas_Area ON dbo.APBAreas (APBArea_ID);

-- Operators, the transaction (event) codes, and how each operator sees each code.
CREATE TABLE dbo.Operator (
    ID_Oper int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    OperName nvarchar(50) NOT NULL CONSTRAINT Operator_Name UNIQUE
);

CREATE TABLE dbo.TransDesc (
    TranCode int NOT NULL PRIMARY KEY,
    TranDesc nvarchar(255) NULL,
    CheckGroup int NOT NULL DEFAULT 0,
    Glyph int NOT NULL DEFAULT 0
);

CREATE TABLE dbo.TransSettings (
    ID_TransSettings int IDENTITY(1,1) NOT NULL PRIMARY KEY,
    Oper_ID int NOT NULL REFERENCES dbo.Operator (ID_Oper) ON DELETE CASCADE,
    TranCode int NOT NULL REFERENCES dbo.TransDesc (TranCode) ON DELETE CASCADE,
    TranPrior int NOT NULL DEFAULT 0,
    ToDisplay bit NOT NULL DEFAULT 1,
    ToPrinter bit NOT NULL DEFAULT 0,
    ToCSV bit NOT NULL DEFAULT 0,
    IsAlarm bit NOT NULL DEFAULT 0,
    SoundFileName nvarchar(255) NULL,
    SoundRepeatNum int NOT NULL DEFAULT 0,
    CONSTRAINT TransSettings_OperCode UNIQUE (Oper_ID, TranCode)
);
GO

GRANT SELECT ON dbo.Servers TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.Cameras TO ljicby_hzk_ahhw;
GRANT EXECUTE ON dbo.uspAddCamera TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.APBAreas TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.Operator TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.TransDesc TO ljicby_hzk_ahhw;
GRANT SELECT, INSERT, UPDATE, DELETE ON dbo.TransSettings TO ljicby_hzk_ahhw;
GO
