#ifndef CORVANE_H_RESULTS_H
#define CORVANE_H_RESULTS_H

#include <stdint.h>

// Operations answer a result code instead of throwing: 0 is success, every
// other value a failure. A code is its family number times 256 plus its
// number within the family. Codes received from the gateway, and the 8 that
// a map lookup answers for a missing key, travel as plain numbers and have no
// name here.
typedef int32_t DSRESULT;
typedef DSRESULT DSRETURN;

// Every named code as X(name, family, number within the family), in the
// order of their numbers: the constants below and the names a status answer
// gives (ResultNames) both come from this one list.
#define CORVANE_RESULT_CODES(X)                                                      \
    /* system */                                                                     \
    X(SYSTEM_ERROR, 0x0000, 1)                                                       \
    X(SYSTEM_NOT_IMPLEMENTED, 0x0000, 2)                                             \
    X(SYSTEM_NULLPOINTER, 0x0000, 3)                                                 \
    X(SYSTEM_INDEXOUTOFRANGE, 0x0000, 4)                                             \
    X(SYSTEM_NOTFOUND, 0x0000, 5)                                                    \
    X(SYSTEM_STACKEMPTY, 0x0000, 6)                                                  \
    X(SYSTEM_OUTOFMEMORY, 0x0000, 7)                                                 \
    X(SYSTEM_MEMORYLOW, 0x0000, 10)                                                  \
    X(SYSTEM_UNAUTHENTICATED, 0x0000, 11)                                            \
    /* socket */                                                                     \
    X(SOCKET_CANNOTCREATE, 0x0100, 0)                                                \
    X(SOCKET_CANNOTCONNECT, 0x0100, 1)                                               \
    X(SOCKET_CANNOTREAD, 0x0100, 2)                                                  \
    X(SOCKET_CANNOTWRITE, 0x0100, 3)                                                 \
    /* A pipe asked for something its current state does not take. */                \
    X(SOCKET_INVALIDSTATE, 0x0100, 5)                                                \
    X(SOCKET_GENERALERROR, 0x0100, 6)                                                \
    X(SOCKET_NOTCONNECTED, 0x0100, 9)                                                \
    X(SOCKET_DNSPROBLEM, 0x0100, 11)                                                 \
    /* A connect or transfer stopped because its pipe was cancelled. */              \
    X(SOCKET_CANCELLED, 0x0100, 21)                                                  \
    X(SOCKET_TIMEOUT, 0x0100, 28)                                                    \
    X(SOCKET_SECURITYERROR, 0x0100, 32)                                              \
    X(SOCKET_EOF, 0x0100, 39)                                                        \
    X(SOCKET_VOICECALLINPROGRESS, 0x0100, 49)                                        \
    /* No data connection, and nobody offered to bring one up. */                    \
    X(SOCKET_NODATACONNECTION, 0x0100, 53)                                           \
    /* A pipe whose data connection is not open was asked to connect or transfer. */ \
    X(SOCKET_DATACONNECTIONCLOSED, 0x0100, 54)                                       \
    X(SOCKET_NOSOCKET, 0x0100, 55)                                                   \
    X(SOCKET_DATACONNECTIONFAILED, 0x0100, 57)                                       \
    X(SOCKET_DATACONNECTIONOUTOFCOVERAGE, 0x0100, 62)                                \
    /* The first answers of a data connection's request for information. */          \
    X(SOCKET_NEEDSINFORMATION, 0x0100, 63)                                           \
    X(SOCKET_UNABLETOHANDLEPROXYAUTHENTICATION, 0x0100, 66)                          \
    X(SOCKET_UNABLETOHANDLEAUTHENTICATION, 0x0100, 67)                               \
    X(SOCKET_INFORMATIONREFUSED, 0x0100, 68)                                         \
    X(SOCKET_VOICECALLINPROGRESS_NOCONNECTION, 0x0100, 84)                           \
    X(SOCKET_SERVERCLOSED, 0x0100, 85)                                               \
    X(SOCKET_REDIRECTUNHANDLED, 0x0100, 86)                                          \
    /* message */                                                                    \
    X(MESSAGE_BADFORMAT, 0x0200, 2)                                                  \
    X(MESSAGE_MISMATCHEDFILTER, 0x0200, 4)                                           \
    X(MESSAGE_CARGOMISMATCH, 0x0200, 6)                                              \
    X(MESSAGE_NOTREADY, 0x0200, 7)                                                   \
    X(MESSAGE_PARSEFAILED, 0x0200, 8)                                                \
    /* stream */                                                                     \
    X(STREAM_STREAMCLOSED, 0x0300, 0)                                                \
    X(STREAM_MARKNOTSUPPORTED, 0x0300, 1)                                            \
    X(STREAM_EOF, 0x0300, 2)                                                         \
    X(STREAM_ERROR, 0x0300, 4)                                                       \
    /* XML */                                                                        \
    X(XML_DTDERROR, 0x0500, 0)                                                       \
    X(XML_ILLEGALTAGSTRUCTURE, 0x0500, 1)                                            \
    X(XML_UNKNOWNTAG, 0x0500, 2)                                                     \
    X(XML_TAGBLOCKFORMAT, 0x0500, 3)                                                 \
    X(XML_BADCODEPAGE, 0x0500, 6)                                                    \
    X(XML_NULLDTD, 0x0500, 8)                                                        \
    /* storage */                                                                    \
    X(STORAGE_CANNOTOPEN, 0x0700, 1)                                                 \
    X(STORAGE_CANNOTCREATE, 0x0700, 3)                                               \
    X(STORAGE_RECORDNOTFOUND, 0x0700, 4)                                             \
    X(STORAGE_RECORDCANNOTOPEN, 0x0700, 5)                                           \
    X(STORAGE_RECORDNOTWRITTEN, 0x0700, 7)                                           \
    X(STORAGE_RECORDNOTREAD, 0x0700, 8)                                              \
    X(STORAGE_RECORDNOTDELETED, 0x0700, 9)                                           \
    X(STORAGE_GENERALERROR, 0x0700, 10)                                              \
    X(STORAGE_NOTHINGTOWRITE, 0x0700, 11)                                            \
    X(STORAGE_NOUNIQUEID, 0x0700, 13)                                                \
    X(STORAGE_DISKFULL, 0x0700, 14)                                                  \
    /* compression */                                                                \
    X(COMPRESSION_FAILURE, 0x0900, 0)                                                \
    X(COMPRESSION_MEMORYFAILURE, 0x0900, 1)                                          \
    /* transport */                                                                  \
    X(TRANSPORT_UNABLETODELIVER, 0x0A00, 0)                                          \
    X(TRANSPORT_NODESTINATION, 0x0A00, 2)                                            \
    /* service */                                                                    \
    X(SERVICE_APPNOTFOUND, 0x0D00, 2)                                                \
    X(SERVICE_ALREADYEXISTS, 0x0D00, 8)                                              \
    /* authentication */                                                             \
    X(AUTHENTICATION_BADUSER, 0x0E00, 3)                                             \
    X(AUTHENTICATION_DENIED, 0x0E00, 4)                                              \
    X(AUTHENTICATION_PROXYUSERNAMEPASSWORDNEEDED, 0x0E00, 8)                         \
    X(AUTHENTICATION_REVERSEPROXYUSERNAMEPASSWORDNEEDED, 0x0E00, 10)                 \
    X(AUTHENTICATION_EXCEEDEDFAILURELIMIT, 0x0E00, 12)                               \
    X(AUTHENTICATION_DEVICEDISABLED, 0x0E00, 13)                                     \
    X(AUTHENTICATION_USERDISABLED, 0x0E00, 14)                                       \
    X(AUTHENTICATION_NONDISCOVERABLE, 0x0E00, 15)                                    \
    X(AUTHENTICATION_NEXTSECURID, 0x0E00, 17)                                        \
    X(AUTHENTICATION_CHANGESECURIDPIN, 0x0E00, 18)                                   \
    X(AUTHENTICATION_SECURIDERROR, 0x0E00, 19)                                       \
    X(AUTHENTICATION_SECURIDPINREJECTED, 0x0E00, 20)                                 \
    X(AUTHENTICATION_SECURIDPINACCEPTED, 0x0E00, 21)                                 \
    X(AUTHENTICATION_AMBIGUOUSDEVICE, 0x0E00, 23)                                    \
    X(AUTHENTICATION_SECONDARYNEEDED, 0x0E00, 26)                                    \
    X(AUTHENTICATION_DEVICELIMITEXCEEDED, 0x0E00, 27)                                \
    X(AUTHENTICATION_DUPLICATEUSER, 0x0E00, 28)                                      \
    X(AUTHENTICATION_EXCEEDEDRETRIES, 0x0E00, 33)                                    \
    X(AUTHENTICATION_OFFLINE, 0x0E00, 34)                                            \
    X(AUTHENTICATION_LOCKED, 0x0E00, 36)                                             \
    X(AUTHENTICATION_EXPIRED, 0x0E00, 37)                                            \
    X(AUTHENTICATION_SECONDARY_DENIED, 0x0E00, 39)                                   \
    X(AUTHENTICATION_SECONDARY_EXCEEDEDFAILURELIMIT, 0x0E00, 41)                     \
    X(AUTHENTICATION_SECONDARY_DEVICEDISABLED, 0x0E00, 42)                           \
    X(AUTHENTICATION_SECONDARY_NONDISCOVERABLE, 0x0E00, 44)                          \
    X(AUTHENTICATION_SECONDARY_OFFLINE, 0x0E00, 45)                                  \
    X(AUTHENTICATION_SECONDARY_LOCKED, 0x0E00, 47)                                   \
    X(AUTHENTICATION_SECONDARY_EXPIRED, 0x0E00, 48)                                  \
    X(AUTHENTICATION_SECONDARY_DEVICELIMITEXCEEDED, 0x0E00, 52)                      \
    X(AUTHENTICATION_SECONDARY_DUPLICATEUSER, 0x0E00, 53)                            \
    X(AUTHENTICATION_DUPLICATEDEVICE, 0x0E00, 90)                                    \
    X(AUTHENTICATION_PREVENTED, 0x0E00, 91)                                          \
    X(AUTHENTICATION_LOGINLIMITEXCEEDED, 0x0E00, 94)                                 \
    X(AUTHENTICATION_INACTIVE, 0x0E00, 98)                                           \
    X(AUTHENTICATION_USEREXPIRED, 0x0E00, 99)                                        \
    /* server */                                                                     \
    X(SERVER_NOBRIMLOCK, 0x1000, 4)                                                  \
    X(SERVER_BRIMLOCKNOTINSTALLED, 0x1000, 7)                                        \
    X(SERVER_HTTPERROR, 0x1000, 8)                                                   \
    X(SERVER_REDIRECT, 0x1000, 9)                                                    \
    /* session */                                                                    \
    /* Every client session id of the global session is held by an open one. */     \
    X(SESSION_COULDNOTSTART, 0x1100, 0)                                              \
    X(SESSION_INVALIDFORSTATE, 0x1100, 4)                                            \
    X(SESSION_DUPLICATE, 0x1100, 5)                                                  \
    X(SESSION_DOESNOTEXIST, 0x1100, 6)                                               \
    X(SESSION_STREAMMAX, 0x1100, 9)                                                  \
    /* security */                                                                   \
    X(SECURITY_LIBRARYINIT, 0x1400, 2)                                               \
    X(SECURITY_NONCEERROR, 0x1400, 3)                                                \
    X(SECURITY_FAILEDENCRYPT, 0x1400, 4)                                             \
    X(SECURITY_FAILEDDECRYPT, 0x1400, 5)                                             \
    X(SECURITY_KEYERROR, 0x1400, 6)                                                  \
    X(SECURITY_NOKEY, 0x1400, 7)                                                     \
    X(SECURITY_KEYGENFAIL, 0x1400, 19)                                               \
    X(SECURITY_NULLCRYPTOINTERFACE, 0x1400, 21)                                      \
    X(SECURITY_NONCEMISSING, 0x1400, 22)                                             \
    /* TLS */                                                                        \
    X(TLS_HANDSHAKEERROR, 0x1600, 1)                                                 \
    X(TLS_WRITEERROR, 0x1600, 4)                                                     \
    X(TLS_READERROR, 0x1600, 5)                                                      \
    /* on-device setup */                                                            \
    X(ONDEVICESETUP_COULDNOTREQUEST, 0x1B00, 14)                                     \
    /* IP pipe */                                                                    \
    X(IPPIPE_INVALIDHEADER, 0x1C00, 0)                                               \
    X(IPPIPE_INVALIDTAG, 0x1C00, 1)                                                  \
    X(IPPIPE_UNKNOWNTAG, 0x1C00, 2)                                                  \
    X(IPPIPE_MISSINGTAG, 0x1C00, 3)                                                  \
    X(IPPIPE_INCOMPLETEDATA, 0x1C00, 4)                                              \
    X(IPPIPE_NODATA, 0x1C00, 5)                                                      \
    X(IPPIPE_TAGREQUIRED, 0x1C00, 6)                                                 \
    X(IPPIPE_NOTCONNECTED, 0x1C00, 7)                                                \
    /* Connect statuses 1 and 3 to 6 of a connect or authentication answer. */       \
    X(IPPIPE_CONNECTSTATUS1, 0x1C00, 8)                                              \
    X(IPPIPE_PROTOCOL, 0x1C00, 9)                                                    \
    X(IPPIPE_CONNECTSTATUS3, 0x1C00, 10)                                             \
    X(IPPIPE_CONNECTSTATUS4, 0x1C00, 11)                                             \
    X(IPPIPE_CONNECTSTATUS5, 0x1C00, 12)                                             \
    X(IPPIPE_CONNECTSTATUS6, 0x1C00, 13)                                             \
    X(IPPIPE_TIMEOUT, 0x1C00, 14)                                                    \
    /* The reason handed to the transport when the pipe is terminated. */            \
    X(IPPIPE_TERMINATED, 0x1C00, 15)                                                 \
    X(IPPIPE_NOTTESTABLE, 0x1C00, 16)                                                \
    /* The code of the observers' client-log request. */                             \
    X(IPPIPE_CLIENTLOG, 0x1C00, 17)                                                  \
    X(IPPIPE_CONNECTTIMEOUT, 0x1C00, 18)                                             \
    X(IPPIPE_CONNECTCONFLICT, 0x1C00, 19)                                            \
    /* gateway settings */                                                           \
    X(MG2SETTINGS_ERR_NOTFOUND, 0x1D00, 2)                                           \
    /* global session */                                                             \
    X(GLOBALSESSION_COULDNOTSTART, 0x1E00, 0)                                        \
    X(GLOBALSESSION_DOESNOTEXIST, 0x1E00, 1)                                         \
    X(GLOBALSESSION_NOTACCEPTED, 0x1E00, 2)                                          \
    X(GLOBALSESSION_ALREADYENDED, 0x1E00, 5)                                         \
    /* phone */                                                                      \
    X(PHONE_FAILEDBECAUSERADIOISOFF, 0x1F00, 3)                                      \
    /* framework */                                                                  \
    X(FRAMEWORK_CONNECTIONREFUSED, 0x2000, 1)                                        \
    X(FRAMEWORK_NOTREGISTERED, 0x2000, 3)                                            \
    X(FRAMEWORK_NOCONNECTIONREQUEST, 0x2000, 7)                                      \
    /* gateway framework registry */                                                 \
    X(MG2_URLALREADYREGISTERED, 0x2100, 0)                                           \
    X(MG2_FWALREADYREGISTERED, 0x2100, 1)                                            \
    /* e-mail plugin */                                                              \
    X(FH_UNKNOWNSYNC, 0x2200, 0)                                                     \
    X(FH_NOMGSESSION, 0x2200, 7)                                                     \
    X(FH_SERVERREFUSED, 0x2200, 8)                                                   \
    X(FH_SYNCFAILED, 0x2200, 9)                                                      \
    X(FH_DATABASEREADONLY, 0x2200, 10)                                               \
    X(FH_DISKFULL, 0x2200, 11)                                                       \
    X(FH_DATABASEBUSY, 0x2200, 12)                                                   \
    X(FH_MAILUNREADABLE, 0x2200, 13)                                                 \
    /* client deployment */                                                          \
    X(CCDS_XML_BADFORMAT, 0x2300, 0)

#define CORVANE_DEFINE_RESULT(name, family, number) constexpr DSRESULT name = (family) + (number);
CORVANE_RESULT_CODES(CORVANE_DEFINE_RESULT)
#undef CORVANE_DEFINE_RESULT

// The system family's general error under its older name; it has no name of
// its own in ResultNames.
constexpr DSRESULT DSERROR = SYSTEM_ERROR;

// The one way to raise a named code: it is logged with the source place and
// its own name through CFWLogger::LogException, and the expression yields the
// code for the raising function to return.
//   return DSREPORT("client_common/h/Vector", 161, SYSTEM_INDEXOUTOFRANGE);
DSRESULT DSReport(const char* file, int line, const char* name, DSRESULT code);
#define DSREPORT(file, line, code) DSReport((file), (line), #code, (code))

#endif
