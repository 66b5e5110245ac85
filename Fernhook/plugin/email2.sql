-- The mail database: folders, items and their fields, the edit log, account
-- properties, folder settings, attachments and the daemon's settings.
--
-- Ids of folders, items, attachments and edit-log entries come from
-- AUTOINCREMENT row ids, so an id is never handed out twice: item ids are the
-- keys the server knows a message by, and body and attachment files are named
-- after them.

CREATE TABLE FOLDERTYPES (
  ID INTEGER PRIMARY KEY,
  NAME TEXT NOT NULL
);

CREATE TABLE FOLDERS (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  NAME TEXT NOT NULL,
  PARENT INTEGER NOT NULL DEFAULT 0,
  FTYPE INTEGER NOT NULL,
  CLIENTANCHOR TEXT,
  TEMPANCHOR TEXT
);
CREATE INDEX FOLDERS_NAME ON FOLDERS (NAME);

CREATE TABLE SITEMS (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  FOLDER INTEGER NOT NULL
);
CREATE INDEX SITEMS_FOLDER ON SITEMS (FOLDER);

-- A field's tag, the name it is passed under and its value type (3 and 11
-- hold integers). A name that is also a MAILFIELDS column is kept there,
-- every other one in SFIELDS.
CREATE TABLE SFIELDTYPES (
  SFTYPE INTEGER PRIMARY KEY,
  TXTNAME TEXT NOT NULL UNIQUE,
  DATATYPE INTEGER NOT NULL
);

CREATE TABLE SFIELDS (
  SITEM INTEGER NOT NULL,
  SFTYPE INTEGER NOT NULL,
  NUM INTEGER NOT NULL,
  CONTENT TEXT NOT NULL
);
CREATE INDEX SFIELDS_ITEM_TYPE ON SFIELDS (SITEM, SFTYPE);
CREATE INDEX SFIELDS_TYPE ON SFIELDS (SFTYPE);

-- One row per mail message; ID is its SITEMS id. ID must stay column 0.
CREATE TABLE MAILFIELDS (
  ID INTEGER PRIMARY KEY,
  emlSource INTEGER,
  emlFrom TEXT NOT NULL DEFAULT '',
  emlTo TEXT NOT NULL DEFAULT '',
  emlCC TEXT NOT NULL DEFAULT '',
  emlBCC TEXT NOT NULL DEFAULT '',
  emlSubject TEXT NOT NULL DEFAULT '',
  emlDate TEXT NOT NULL DEFAULT '',
  emlMaxEmailBody INTEGER NOT NULL DEFAULT 0,
  emlServerSize INTEGER NOT NULL DEFAULT 0,
  emlRead INTEGER NOT NULL DEFAULT 0,
  emlReadySyncGo INTEGER NOT NULL DEFAULT 0,
  emlPriority INTEGER,
  FOLDER INTEGER NOT NULL,
  CHKSUM TEXT NOT NULL DEFAULT '',
  TIMESTAMP TEXT NOT NULL DEFAULT ''
);
CREATE INDEX MAILFIELDS_FOLDER ON MAILFIELDS (FOLDER);
CREATE INDEX MAILFIELDS_SOURCE ON MAILFIELDS (emlSource, FOLDER);

-- Changes made on the device that the next sync sends; ETYPE 1 deleted,
-- 2 field edited (ARG1 the tag), 5 created.
CREATE TABLE EDITLOG (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  ETYPE INTEGER NOT NULL,
  FOLDER INTEGER NOT NULL,
  SITEM INTEGER NOT NULL,
  ARG1 TEXT NOT NULL DEFAULT '',
  SYNCHRONIZING INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX EDITLOG_FOLDER ON EDITLOG (FOLDER, SYNCHRONIZING);

-- Keys are read in statements that quote them as identifiers, so no column
-- may be named like a key (ID, EmailAccountNumber).
CREATE TABLE ACCOUNTINFOS (
  ACCOUNT TEXT NOT NULL,
  PKEY TEXT NOT NULL,
  VALUE TEXT
);
CREATE INDEX ACCOUNTINFOS_ACCOUNT_KEY ON ACCOUNTINFOS (ACCOUNT, PKEY);
CREATE INDEX ACCOUNTINFOS_KEY ON ACCOUNTINFOS (PKEY);

-- VALUE must stay the fourth column: it is read by position.
CREATE TABLE FOLDERSETTINGS (
  ID INTEGER PRIMARY KEY,
  FOLDER INTEGER NOT NULL,
  SKEY TEXT NOT NULL,
  VALUE TEXT
);
CREATE INDEX FOLDERSETTINGS_FOLDER_KEY ON FOLDERSETTINGS (FOLDER, SKEY);

CREATE TABLE ATTACHMENTS (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  NUM INTEGER NOT NULL,
  OWNER INTEGER NOT NULL,
  CHKSUM INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ATTACHMENTS_OWNER ON ATTACHMENTS (OWNER, NUM);

-- HDRTYPE 1 content type, 2 local length, 3 file name, 4 server length.
CREATE TABLE ATTACHMENTHDRS (
  HDRTYPE INTEGER NOT NULL,
  ATTACHMENT INTEGER NOT NULL,
  VALUE TEXT
);
CREATE INDEX ATTACHMENTHDRS_ATTACHMENT ON ATTACHMENTHDRS (ATTACHMENT, HDRTYPE);

CREATE TABLE CHANGECACHE (
  ID INTEGER PRIMARY KEY,
  NAME TEXT NOT NULL,
  DATA BLOB
);

-- Items stored from a server's records while the server has not committed
-- their insert, by the key it sent them under. ANCHOR: the next anchor of the
-- folder sync that stored the item (none for a push, or a server without
-- anchors); ANSWERED: the item answered for a record of the folder sync in
-- progress. Databases made before get these at start (CDbAdmin).
CREATE TABLE SERVERKEYS (
  SITEM INTEGER PRIMARY KEY,
  FOLDER INTEGER NOT NULL,
  SKEY TEXT NOT NULL,
  ANCHOR TEXT,
  ANSWERED INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX SERVERKEYS_FOLDER_KEY ON SERVERKEYS (FOLDER, SKEY);

-- The bodies the last transaction that replaced any replaced, under its
-- token: after a crash they tell whether it committed.
CREATE TABLE KEPTBODIES (
  ID INTEGER PRIMARY KEY,
  TOKEN TEXT
);

-- The daemon's settings by setting identifier; VALUE holds an integer, a
-- text or a blob, so it has no declared type.
CREATE TABLE QXMSYSTEMSETTINGS (
  IKEY INTEGER NOT NULL,
  VALUE,
  PRIMARY KEY (IKEY)
);
CREATE TABLE QXMSERVERSETTINGS (
  SERVERID INTEGER NOT NULL,
  IKEY INTEGER NOT NULL,
  VALUE,
  PRIMARY KEY (SERVERID, IKEY)
);
CREATE TABLE QXMUSERSERVERSETTINGS (
  SERVERID INTEGER NOT NULL,
  USERID INTEGER NOT NULL,
  IKEY INTEGER NOT NULL,
  VALUE,
  PRIMARY KEY (SERVERID, USERID, IKEY)
);

INSERT INTO FOLDERTYPES (ID, NAME) VALUES (6, 'Email');

-- Mail fields. Types: 3 32-bit integer, 7 date, 8 text, 11 boolean,
-- 8203 boolean array, 8209 byte array.
INSERT INTO SFIELDTYPES (SFTYPE, TXTNAME, DATATYPE) VALUES
  (152, 'emlDate', 7),
  (153, 'emlTo', 8),
  (154, 'emlFrom', 8),
  (155, 'emlSubject', 8),
  (156, 'emlCC', 8),
  (157, 'emlBCC', 8),
  (158, 'emlBody', 8),
  (159, 'emlReplyTo', 8),
  (160, 'emlInReplyTo', 8),
  (161, 'emlReceived', 8),
  (162, 'emlMessageId', 8),
  (163, 'emlReturnPath', 8),
  (166, 'emlMimeVersion', 8),
  (168, 'emlRead', 3),
  (170, 'emlHtmlBody', 8209),
  (174, 'emlAttachmentBodies', 8209),
  (176, 'emlHtmlBodyInfo', 8),
  (177, 'emlAttachmentHeaders', 8),
  (254, 'emlSubfolder', 8),
  (266, 'emlAttachmentsIncluded', 8203),
  (275, 'emlServerAttachmentHeaders', 8),
  (1018, 'emlAccountName', 8);

-- Columns the daemon fills by name that carry no field number of the
-- protocol: tags from 2001 up, outside the protocol's numbers.
INSERT INTO SFIELDTYPES (SFTYPE, TXTNAME, DATATYPE) VALUES
  (2001, 'emlSource', 3),
  (2002, 'emlMaxEmailBody', 3),
  (2003, 'emlServerSize', 3),
  (2004, 'emlReadySyncGo', 3),
  (2005, 'emlPriority', 3),
  (2006, 'CHKSUM', 8),
  (2007, 'TIMESTAMP', 8);
