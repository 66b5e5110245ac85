#include "MG2HTTPState.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "ConnectionNotifications.h"
#include "ConnectionSettings.h"
#include "FWLogger.h"
#include "HTTPConnection.h"
#include "PlatformClock.h"
#include "StringBuffer.h"
#include "StringPtr.h"

namespace {

const char kFile[] = "client_common/Transport/MG2HTTPState";

constexpr DSRESULT kDataWhileDisconnected = 339;

// A channel lost before both were up fails the connect with its reason (a
// connect that ended on the loop gives one); a plain close gives none.
DSRESULT FailureOf(unsigned long disconnectRecord)
{
    const CDisconnectRecord* record = NotificationRecordOf<CDisconnectRecord>(disconnectRecord);
    return record ? record->m_Reason : 0;
}

}  // namespace

// The framing of the two channels, with access to the connection's channel
// members.
struct CMG2Framing {
    typedef CHTTPState::Channel Channel;

    static DSRESULT Stop(CConnectionSettings& settings, const char* name)
    {
        DSRESULT code = 0;
        if (settings.GetStopReason(code))
            return DSReport(kFile, __LINE__, name, code);
        return 0;
    }
    static DSRESULT Stop(CHTTPConnection& http)
    {
        return http.m_ConnectionSettings
                   ? Stop(*http.m_ConnectionSettings, "httpconn.m_ConnectionSettings->GetStopReason()")
                   : 0;
    }

    static void ChannelHeaders(CConnectionSettings& settings, CHTTPConnection& http,
                               CHTTPHeaderMap& headers, bool receive)
    {
        CMGString<char> id;
        if (settings.GetDeviceID(id) == 0)
            CHTTPHelper::AddHeader(headers, "X-ChannelID", CMGStringPtr<char>(id).GetPointer(), true);
        else
            CHTTPHelper::AddHeader(headers, "X-ChannelID", nullptr, true);
        CStringBuffer<char> number(16);
        number.AppendNumber(http.m_ConnectionID);
        CHTTPHelper::AddHeader(headers, "X-ConnectionID", number.GetPointer(), true);
        if (receive) {
            CStringBuffer<char> limit(16);
            limit.AppendNumber(static_cast<uint32_t>(http.m_ReceiveContentLength));
            CHTTPHelper::AddHeader(headers, "X-Return-Content-Length", limit.GetPointer(), true);
        }
    }

    // Settings for a request of one of the two pages.
    static DSRESULT PageSettings(CConnectionSettings& copy, bool receive)
    {
        CMGString<char> page, method;
        DSRESULT result = receive ? copy.GetReceivePage(page) : copy.GetTransmitPage(page);
        if (result == 0)
            result = copy.GetHTTPMethod(method);
        if (result != 0)
            return result;
        copy.SetRequestTarget(page, CHTTPConnection::MethodOf(method));
        return 0;
    }

    static DSRESULT StartTransmit(CHTTPConnection& http, CConnectionSettings& settings)
    {
        ForgetTransmitRequest(http);
        bool followsAnswer = http.m_TransmitFollowsAnswer;
        DSRESULT result = WriteTransmitHead(http, settings, http.m_WriteContentLength);
        // A probe the request waited for has run by now (its answer, when
        // it kept the connection, is one the request follows).
        followsAnswer = followsAnswer || http.m_TransmitFollowsAnswer;
        http.m_TransmitFollowsAnswer = false;
        http.m_TransmitResendable = result == 0 && followsAnswer;
        http.m_TransmitWritten = CPlatformClock::MonotonicMicroseconds();
        return result;
    }

    // The transmit request's head, announcing a body of length bytes.
    static DSRESULT WriteTransmitHead(CHTTPConnection& http, CConnectionSettings& settings, int32_t length)
    {
        if (!http.m_TransmitState)
            return DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
        ForgetTransmitAnswer(http);
        CConnectionSettings copy(settings);
        DSRESULT result = PageSettings(copy, false);
        if (result != 0)
            return result;
        CHTTPHeaderMap headers;
        ChannelHeaders(copy, http, headers, false);
        return http.m_TransmitState->BeginWrite(http, http.m_TransmitConnection, http.m_TransmitState,
                                                http.m_TransmitCookies, copy, static_cast<uint32_t>(length),
                                                headers);
    }

    static void ForgetTransmitRequest(CHTTPConnection& http)
    {
        http.m_TransmitResendable = false;
        http.m_TransmitResending = false;
        http.m_TransmitSent.clear();
    }

    // Keeps body bytes of the request for sending it again; false once
    // they would pass what is kept.
    static bool KeepForResend(CHTTPConnection& http, const unsigned char* data, uint32_t length)
    {
        if (http.m_TransmitSent.size() + length > CHTTPConnection::kTransmitResendBytes)
            return false;
        http.m_TransmitSent.insert(http.m_TransmitSent.end(), data, data + length);
        return true;
    }

    // The front ended the connection of a transmit request that followed
    // an answer on it, before any answer to the request: as a keep-alive
    // connection a server closes just as the next request comes, the
    // request goes once more on a new connection. Whether the front passed
    // on what the body carried before its close cannot be known, and the
    // gateway takes a stream's bytes once: a request that carried none goes
    // again as it was; one that did goes whole in a new session, while the
    // gateway has said nothing in the old one (so nothing the device sent
    // since rests on it). True when it goes (in the background: once its
    // connection is up, the body written meanwhile held until then); false
    // leaves the failure as it is, and the owner signs on anew.
    static bool ResendTransmit(CHTTPConnection& http, DSRESULT failure)
    {
        if (!http.m_TransmitResendable || http.m_TransmitAnswered || http.m_TransmitAnswer.IsStarted() ||
            !http.m_ConnectionSettings)
            return false;
        if (failure != SOCKET_SERVERCLOSED && failure != TLS_READERROR && failure != TLS_WRITEERROR)
            return false;
        // Later, the close has its own cause, and what the request carried
        // may have been taken. Counted from the device's last write, not
        // the answer: the time the device took to write is not the front's.
        const int64_t since = CPlatformClock::MonotonicMicroseconds() - std::max(http.m_TransmitAnswerTaken, http.m_TransmitWritten);
        if (since < 0 || since > CHTTPConnection::kTransmitResendMicroseconds)
            return false;
        const bool newSession = !http.m_TransmitSent.empty();
        if (newSession && http.m_SessionHeard)
            return false;
        http.m_TransmitResendable = false;
        CFWLogger::Log(newSession ? "HTTP front closed the transmit request's connection right after its last "
                                    "answer: the request goes again on a new connection, in a new session"
                                  : "HTTP front closed the transmit request's connection right after its last "
                                    "answer: the request goes again on a new connection",
                       0);
        CConnectionSettings& connect = *http.m_ConnectionSettings;
        const bool background = connect.ConnectsInBackground();
        if (newSession && BeginSessionAgain(http, connect) != 0) {
            ForgetTransmitRequest(http);
            return false;
        }
        http.ReplaceState(http.m_TransmitState, new CNormalHTTPDisconnectedState());
        http.m_TransmitResending = true;
        if (http.Reopen(http.m_TransmitConnection, connect, background) != 0) {
            ForgetTransmitRequest(http);
            return false;
        }
        if (background)
            return true;
        http.ReplaceState(http.m_TransmitState, new CNormalHTTPWriteableState());
        if (ResumeTransmit(http, connect) != 0) {
            ForgetTransmitRequest(http);
            return false;
        }
        return true;
    }

    // The gateway's session is begun anew: a connection identity it has not
    // seen, and the receive channel asks for the new session's stream on a
    // new connection; what the old one carried is dropped unread.
    static DSRESULT BeginSessionAgain(CHTTPConnection& http, CConnectionSettings& settings)
    {
        const uint32_t now = static_cast<uint32_t>(CPlatformClock::Time());
        http.m_ConnectionID = now > http.m_ConnectionID ? now : http.m_ConnectionID + 1;
        http.m_AmountAvailable = 0;
        http.m_ChunkHeader.Clear();
        http.m_SessionHeard = false;
        return ReopenReceive(http, settings);
    }

    // The new connection of a request sent again is up: its head, announcing
    // the body's length as at first, then the body as written so far.
    static DSRESULT ResumeTransmit(CHTTPConnection& http, CConnectionSettings& settings)
    {
        std::vector<unsigned char> body;
        body.swap(http.m_TransmitSent);
        ForgetTransmitRequest(http);
        const int32_t length = http.m_WriteContentLength + static_cast<int32_t>(body.size());
        DSRESULT result = WriteTransmitHead(http, settings, length);
        if (result == 0 && !body.empty())
            result = http.m_TransmitState->Write(http, http.m_TransmitConnection, http.m_TransmitState, settings,
                                                body.data(), static_cast<uint32_t>(body.size()));
        return result;
    }

    // In the connect: both channels are up and the first receive head is
    // whole, so the connection is.
    static void ConnectedIfBothUp(CHTTPConnection& http)
    {
        if (!BothConnected(http) || http.m_ReceiveState->AwaitsHead())
            return;
        http.ReplaceState(http.m_State, new CMG2HTTPConnectedState());
        http.NotifyOwnObservers(CONNECTION_CONNECTED, 0);
    }

    static DSRESULT StartReceive(CHTTPConnection& http, CConnectionSettings& settings)
    {
        if (!http.m_ReceiveState)
            return DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
        CConnectionSettings copy(settings);
        DSRESULT result = PageSettings(copy, true);
        if (result != 0)
            return result;
        http.m_ReceiveContentLength = CHTTPConnection::kChannelBodyLimit;
        CHTTPHeaderMap headers;
        ChannelHeaders(copy, http, headers, true);
        result = http.m_ReceiveState->BeginWrite(http, http.m_ReceiveConnection,
                                                 http.m_ReceiveState, http.m_ReceiveCookies, copy,
                                                 0, headers);
        if (result != 0)
            return result;
        return http.m_ReceiveState->EndWrite(http, http.m_ReceiveConnection, http.m_ReceiveState,
                                             copy);
    }

    // What has arrived of the receive response's head; whole once it is
    // all there and checked. A new response's head that announces no body
    // at all ends the stream: the gateway answers with chunks or filler.
    static DSRESULT TakeReceiveHead(CHTTPConnection& http, CConnectionSettings& settings, bool& whole)
    {
        whole = false;
        if (!http.m_ReceiveState)
            return DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
        bool awaited = http.m_ReceiveState->AwaitsHead();
        CHTTPHeaderMap headers;
        DSRESULT result = http.m_ReceiveState->TakeHead(http, http.m_ReceiveConnection, http.m_ReceiveState,
                                                        http.m_ReceiveCookies, http.m_ReceiveContentLength,
                                                        settings, &headers, whole);
        if (result == 0 && whole && awaited && http.m_ReceiveContentLength <= 0)
            return DSREPORT(kFile, __LINE__, SOCKET_EOF);
        return result;
    }

    // The receive response is used up: the next one is asked for; its head
    // is taken as it arrives. A response that ended its connection is
    // followed on a new one; in the background the request goes once that
    // one is up.
    static DSRESULT NextReceive(CHTTPConnection& http, CConnectionSettings& settings)
    {
        if (http.m_ReceiveState->EndsConnection())
            return ReopenReceive(http, settings);
        return ReceiveAgain(http, settings);
    }

    // The receive channel is open for the next request: it goes.
    static DSRESULT ReceiveAgain(CHTTPConnection& http, CConnectionSettings& settings)
    {
        http.ReplaceState(http.m_ReceiveState, new CNormalHTTPWriteableState());
        DSRESULT result = StartReceive(http, settings);
        if (result == 0)
            result = Stop(settings, "cs.GetStopReason()");
        return result;
    }

    // The next receive request goes on a new connection; in the background
    // once that one is up.
    static DSRESULT ReopenReceive(CHTTPConnection& http, CConnectionSettings& settings)
    {
        if (!http.m_ConnectionSettings)
            return DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
        CConnectionSettings& connect = *http.m_ConnectionSettings;
        http.ReplaceState(http.m_ReceiveState, new CNormalHTTPDisconnectedState());
        DSRESULT result = http.Reopen(http.m_ReceiveConnection, connect, connect.ConnectsInBackground());
        if (result != 0 || connect.ConnectsInBackground())
            return result;
        return ReceiveAgain(http, settings);
    }

    // What has arrived of a filler byte or a chunk header, a byte at a time
    // (where the header ends shows only as it arrives) and never past the
    // receive body; whole once it can be read.
    static DSRESULT TakeChunkHeader(CHTTPConnection& http, CConnectionSettings& settings, bool& whole)
    {
        whole = false;
        if (!http.m_ReceiveConnection)
            return DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
        CRefPtr<CConnection> receive(http.m_ReceiveConnection.Get());
        CIncrementalReader& header = http.m_ChunkHeader;
        const int32_t before = http.m_ReceiveContentLength;
        CIncrementalReader::Source source = [&](unsigned char* buffer, uint32_t, uint32_t& count) {
            return receive->ReadAvailable(settings, buffer, 1, count);
        };
        for (;;) {
            uint32_t size = header.Size();
            const unsigned char* bytes = header.Data();
            // Complete, or sure to fail: the parse below tells which.
            if (size > 0 && (bytes[0] != '<' || bytes[size - 1] == '>' ||
                             size >= static_cast<uint32_t>(CHTTPHelper::kMaxChunkDigits) + 2 ||
                             static_cast<int64_t>(size) >= before))
                break;
            if (before <= 0)
                break;
            DSRESULT result = header.Take(source, size + 1);
            if (result != 0)
                return result;
            if (header.Size() == size)
                return 0;
        }
        whole = true;
        uint32_t at = 0;
        int32_t left = before;
        char digits[CHTTPHelper::kMaxChunkDigits + 1];
        int32_t amount = 0;
        DSRESULT result = CHTTPHelper::ReadChunkHeader(
            [&](unsigned char& byte) -> DSRESULT {
                if (at >= header.Size())
                    return DSREPORT(kFile, __LINE__, SOCKET_EOF);
                byte = header.Data()[at++];
                --left;
                return 0;
            },
            left, amount, digits);
        http.m_ReceiveContentLength = left;
        header.Clear();
        if (result != 0 || amount == 0)
            return result;
        http.m_AmountAvailable = amount;
        http.m_SessionHeard = true;
        if (CFWLogger::m_LoggingLevel > 1) {
            CStringBuffer<char> text(32);
            text.Append(digits);
            text.Append(" is HTTP amount available");
            CDiagnosticRecord record = {0, text.GetPointer(), 0};
            http.NotifyOwnObservers(CONNECTION_DIAGNOSTIC, reinterpret_cast<unsigned long>(&record));
        }
        return 0;
    }

    static DSRESULT TransmitWrite(CHTTPConnection& http, CConnectionSettings& settings,
                                  const unsigned char* data, uint32_t length)
    {
        if (!http.m_TransmitConnection || !http.m_TransmitState)
            return DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
        if (http.m_TransmitResending)
            return KeepForResend(http, data, length) ? 0 : DSREPORT(kFile, __LINE__, SOCKET_SERVERCLOSED);
        if (http.m_TransmitResendable && !KeepForResend(http, data, length)) {
            http.m_TransmitResendable = false;
            http.m_TransmitSent.clear();
        }
        if (http.m_TransmitResendable)
            http.m_TransmitWritten = CPlatformClock::MonotonicMicroseconds();
        DSRESULT result = http.m_TransmitState->Write(http, http.m_TransmitConnection, http.m_TransmitState,
                                                      settings, data, length);
        if (result != 0 && ResendTransmit(http, result))
            return 0;
        return result;
    }

    // The transmit body is full: the filler owed, the gateway's answer, and a
    // new transmit request.
    static DSRESULT FinishTransmitBody(CHTTPConnection& http, CConnectionSettings& settings)
    {
        DSRESULT result = 0;
        if (http.m_FillerNeeded > 0) {
            std::vector<unsigned char> filler(static_cast<size_t>(http.m_FillerNeeded), 'f');
            result = TransmitWrite(http, settings, filler.data(),
                                   static_cast<uint32_t>(filler.size()));
            if (result != 0)
                return result;
            http.m_WriteContentLength -= http.m_FillerNeeded;
            http.m_FillerNeeded = 0;
        }
        CHTTPState::Channel& channel = http.m_TransmitConnection;
        if ((result = Stop(settings, "cs.GetStopReason()")) != 0)
            return result;
        if ((result = http.m_TransmitState->EndWrite(http, channel, http.m_TransmitState, settings)) != 0)
            return result;
        if ((result = Stop(settings, "cs.GetStopReason()")) != 0)
            return result;
        // An answer the front gave early has been taken already.
        bool ends = http.m_TransmitAnswerEnds;
        if (!http.m_TransmitAnswered) {
            int32_t remaining = 0;
            result = http.m_TransmitState->BeginRead(http, channel, http.m_TransmitState,
                                                     http.m_TransmitCookies, remaining, settings,
                                                     nullptr);
            if (result != 0)
                return result;
            ends = http.m_TransmitState->EndsConnection();
        }
        if ((result = Stop(settings, "cs.GetStopReason()")) != 0)
            return result;
        if ((result = http.m_TransmitState->EndRead(http, channel, http.m_TransmitState)) != 0)
            return result;
        // The next request cannot go where the answer ended the connection:
        // the connection ends, and the owner's next one carries it.
        if (ends)
            return FramingLost(http, DSREPORT(kFile, __LINE__, SOCKET_SERVERCLOSED));
        http.m_TransmitFollowsAnswer = true;
        http.m_TransmitAnswerTaken = CPlatformClock::MonotonicMicroseconds();
        http.m_WriteContentLength = CHTTPConnection::s_TransmitBodyLimit;
        return StartTransmit(http, settings);
    }

    static void ForgetTransmitAnswer(CHTTPConnection& http)
    {
        http.m_TransmitAnswer.Clear();
        http.m_TransmitAnswered = false;
        http.m_TransmitAnswerEnds = false;
        http.m_TransmitAnswerBody = 0;
    }

    // What the front sends on the transmit channel while the device's body
    // goes on, taken as it arrives so that nothing is left there for the
    // socket's watch to announce again: an answer given before the body
    // ended, that answer's body, or the front's close. 0 while the channel
    // can go on carrying the body; else why it cannot: the connection's end
    // (the close, a failed read), or, with byAnswer set, what the front's
    // answer was: a refusal's code, named in the log, or a broken answer.
    static DSRESULT TakeTransmitAnswer(CHTTPConnection& http, CConnectionSettings& settings, bool& byAnswer)
    {
        byAnswer = false;
        if (!http.m_TransmitConnection || !http.m_TransmitState || !http.m_TransmitState->IsConnected())
            return 0;
        CRefPtr<CConnection> transmit(http.m_TransmitConnection.Get());
        DSRESULT result = 0;
        if (!http.m_TransmitAnswered) {
            bool whole = false;
            result = CHTTPState::TakeHeadBytes(http.m_TransmitAnswer, *transmit, settings, whole);
            if (result != 0 || !whole) {
                byAnswer = result != 0 && http.m_TransmitAnswer.IsStarted();
                return result;
            }
            byAnswer = true;
            CHTTPHeaderMap headers;
            uint32_t status = 0;
            bool closesByDefault = false;
            result = CHTTPHelper::ParseResponse(http.m_TransmitAnswer.Data(), http.m_TransmitAnswer.Size(), headers,
                                                status, &http.m_TransmitCookies, &closesByDefault);
            http.m_TransmitAnswer.Clear();
            if (result == 0)
                result = CHTTPHelper::ContentLength(headers, http.m_TransmitAnswerBody);
            if (result != 0)
                return result;
            bool refused = status < 200 || status > 299;
            if (refused) {
                CHTTPHelper::NoteRefusal(settings, status, "the transmit request", " before its body ended");
            } else {
                CStringBuffer<char> line(96);
                line.Append("HTTP front answered the transmit request with status ");
                line.AppendNumber(status);
                line.Append(" before its body ended");
                CFWLogger::Log(line.GetPointer(), 2);
            }
            // A redirection is not followed, as the probe's is not: the
            // front turns the connection away, and it is tried again as
            // after a refused probe.
            if (status >= 300 && status <= 399)
                return DSREPORT(kFile, __LINE__, SOCKET_REDIRECTUNHANDLED);
            if (refused)
                return CHTTPHelper::StatusResult(status);
            if (static_cast<uint32_t>(http.m_TransmitAnswerBody) > CHTTPHelper::kMaxDrainBytes)
                return DSReport(kFile, __LINE__, "SERVER_HTTPERROR", SERVER_HTTPERROR);
            http.m_TransmitAnswered = true;
            http.m_TransmitAnswerEnds = CHTTPHelper::EndsConnection(headers, closesByDefault);
            byAnswer = false;
        }
        // The answer's body tells nothing and is dropped as it comes; after
        // it only the front's close may come.
        for (;;) {
            unsigned char piece[1000];
            uint32_t left = static_cast<uint32_t>(http.m_TransmitAnswerBody);
            uint32_t wanted = left == 0 ? 1 : left < sizeof piece ? left : static_cast<uint32_t>(sizeof piece);
            uint32_t count = 0;
            result = transmit->ReadAvailable(settings, piece, wanted, count);
            if (result != 0)
                return result;
            if (count == 0 || count > wanted)
                return 0;
            byAnswer = left == 0;
            if (byAnswer)
                return DSReport(kFile, __LINE__, "SERVER_HTTPERROR", SERVER_HTTPERROR);
            http.m_TransmitAnswerBody -= static_cast<int32_t>(count);
        }
    }

    // The transmit channel can no longer carry the device's bytes: the
    // connection ends, once, with the reason. Its end (the front's close)
    // ends it as the receive channel's does; the front's answer (a refusal,
    // an answer that broke off) is told as an error first, as a failed
    // connect's is.
    static DSRESULT TransmitLost(CHTTPConnection& http, DSRESULT result, bool byAnswer)
    {
        if (result == 0 || !byAnswer)
            return FramingLost(http, result);
        http.m_CloseReason = result;
        http.Abort(result);
        return result;
    }

    // Announces a chunk of length bytes; when the body cannot take it whole,
    // the header announces what fits and the rest of the body is owed as
    // filler.
    static DSRESULT WriteChunkHeader(CHTTPConnection& http, CConnectionSettings& settings,
                                     uint32_t length)
    {
        CStringBuffer<char> header(16);
        for (;;) {
            header.SetLength(0);
            header.Append("<");
            header.AppendNumber(length);
            header.Append(">");
            int64_t full = static_cast<int64_t>(length) + header.GetLength();
            if (http.m_WriteContentLength >= full) {
                http.m_FillerNeeded = 0;
                break;
            }
            int64_t fits = static_cast<int64_t>(http.m_WriteContentLength) - header.GetLength();
            if (fits > 0) {
                int oldLength = header.GetLength();
                header.SetLength(0);
                header.Append("<");
                header.AppendNumber(static_cast<uint32_t>(fits));
                header.Append(">");
                http.m_FillerNeeded = oldLength - header.GetLength();
                break;
            }
            // Not even one byte fits behind a header: the rest is filler.
            http.m_FillerNeeded = http.m_WriteContentLength;
            DSRESULT result = FinishTransmitBody(http, settings);
            if (result != 0)
                return result;
        }
        DSRESULT result = TransmitWrite(http, settings,
                                        reinterpret_cast<const unsigned char*>(header.GetPointer()),
                                        static_cast<uint32_t>(header.GetLength()));
        if (result == 0)
            http.m_WriteContentLength -= header.GetLength();
        return result;
    }

    static DSRESULT ChunkedWrite(CHTTPConnection& http, CConnectionSettings& settings,
                                 const unsigned char* data, uint32_t length)
    {
        for (;;) {
            uint32_t room = static_cast<uint32_t>(http.m_WriteContentLength - http.m_FillerNeeded);
            uint32_t chunk = length <= room ? length : room;
            DSRESULT result = Stop(settings, "cs.GetStopReason()");
            if (result == 0 && chunk > 0)
                result = TransmitWrite(http, settings, data, chunk);
            if (result != 0)
                return result;
            http.m_WriteContentLength -= static_cast<int32_t>(chunk);
            if (chunk == length)
                return 0;
            if ((result = FinishTransmitBody(http, settings)) != 0)
                return result;
            if ((result = Stop(settings, "cs.GetStopReason()")) != 0)
                return result;
            data += chunk;
            length -= chunk;
            if ((result = WriteChunkHeader(http, settings, length)) != 0)
                return result;
        }
    }

    // What has arrived of the gateway's bytes, without waiting: receive
    // heads, chunk headers and filler are taken on the way and kept while
    // they are partial; a next receive request goes out when a body is used
    // up.
    static DSRESULT ReadAvailable(CHTTPConnection& http, CConnectionSettings& settings, unsigned char* buffer,
                                  uint32_t length, uint32_t& count)
    {
        count = 0;
        while (count < length) {
            if (!http.m_ReceiveConnection || !http.m_ReceiveState)
                return DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
            // A new receive connection still coming up: nothing yet.
            if (!http.m_ReceiveState->IsConnected())
                return 0;
            bool whole = false;
            DSRESULT result = TakeReceiveHead(http, settings, whole);
            if (result != 0 || !whole)
                return result;
            if (http.m_ReceiveContentLength <= 0) {
                if ((result = NextReceive(http, settings)) != 0)
                    return result;
                continue;
            }
            if (http.m_AmountAvailable == 0) {
                if ((result = TakeChunkHeader(http, settings, whole)) != 0 || !whole)
                    return result;
                continue;
            }
            uint32_t n = length - count;
            if (static_cast<uint32_t>(http.m_AmountAvailable) < n)
                n = static_cast<uint32_t>(http.m_AmountAvailable);
            uint32_t got = 0;
            CRefPtr<CConnection> receive(http.m_ReceiveConnection.Get());
            result = receive->ReadAvailable(settings, buffer + count, n, got);
            if (result != 0)
                return result;
            if (got == 0)
                return 0;
            count += got;
            http.m_AmountAvailable -= static_cast<int32_t>(got);
            http.m_ReceiveContentLength -= static_cast<int32_t>(got);
        }
        return 0;
    }

    // Ends the connection over a receive stream whose framing is lost or
    // that the gateway ended: nothing after it can be read. The end carries
    // the failure, as a plain connection's would, so the owner retries as
    // after any lost connection.
    static DSRESULT FramingLost(CHTTPConnection& http, DSRESULT result)
    {
        if (result != 0 && result != SOCKET_NOTCONNECTED) {
            http.m_CloseReason = result;
            http.Abort(0);
        }
        return result;
    }

    // Routes a notification to the state of the channel it came from.
    static DSRESULT Route(CHTTPConnection& http, Channel& channel, uint32_t identity,
                          uint32_t state, unsigned long data)
    {
        if (&channel == &http.m_TransmitConnection && http.m_TransmitState)
            return http.m_TransmitState->Update(http, channel, http.m_TransmitState, identity,
                                                state, data);
        if (&channel == &http.m_ReceiveConnection && http.m_ReceiveState)
            return http.m_ReceiveState->Update(http, channel, http.m_ReceiveState, identity, state,
                                               data);
        return 0;
    }

    static void DisconnectChannels(CHTTPConnection& http)
    {
        ForgetTransmitAnswer(http);
        ForgetTransmitRequest(http);
        if (http.m_TransmitConnection && http.m_TransmitState)
            http.m_TransmitState->Disconnect(http, http.m_TransmitConnection, http.m_TransmitState);
        if (http.m_ReceiveConnection && http.m_ReceiveState)
            http.m_ReceiveState->Disconnect(http, http.m_ReceiveConnection, http.m_ReceiveState);
    }

    static bool BothConnected(CHTTPConnection& http)
    {
        return http.m_TransmitState && http.m_TransmitState->IsConnected() && http.m_ReceiveState &&
               http.m_ReceiveState->IsConnected();
    }
    static bool NeitherConnected(CHTTPConnection& http)
    {
        return !(http.m_TransmitState && http.m_TransmitState->IsConnected()) &&
               !(http.m_ReceiveState && http.m_ReceiveState->IsConnected());
    }
};

DSRESULT CMG2HTTPState::Disconnect(CHTTPConnection& http, Channel&, CHTTPState*&)
{
    CMG2Framing::DisconnectChannels(http);
    return 0;
}

DSRESULT CMG2HTTPState::Update(CHTTPConnection& http, Channel& channel, CHTTPState*&,
                               uint32_t identity, uint32_t state, unsigned long data)
{
    if (state == CONNECTION_STATUS || state == CONNECTION_DIAGNOSTIC) {
        http.NotifyOwnObservers(state, data);
        return 0;
    }
    DSRESULT result = CMG2Framing::Route(http, channel, identity, state, data);
    if (result != 0)
        return result;
    return Handle(http, channel, identity, state, data);
}

// Disconnected: the channels are opened in a fixed order, transmit first.

DSRESULT CMG2HTTPDisconnectedState::Connect(CHTTPConnection& http, Channel&, CHTTPState*&,
                                            CConnectionSettings& settings)
{
    http.m_WriteContentLength = CHTTPConnection::s_TransmitBodyLimit;
    http.m_AmountAvailable = 0;
    http.m_FillerNeeded = 0;
    CMG2Framing::ForgetTransmitAnswer(http);
    CMG2Framing::ForgetTransmitRequest(http);
    http.m_TransmitFollowsAnswer = false;
    http.m_SessionHeard = false;
    http.ReplaceState(http.m_ReceiveState, new CNormalHTTPDisconnectedState());
    http.ReplaceState(http.m_TransmitState, new CNormalHTTPDisconnectedState());
    DSRESULT result = http.m_TransmitState->Connect(http, http.m_TransmitConnection,
                                                    http.m_TransmitState, settings);
    if (result != 0)
        http.Abort(0);
    return result;
}

DSRESULT CMG2HTTPDisconnectedState::Handle(CHTTPConnection& http, Channel& channel,
                                           uint32_t identity, uint32_t state, unsigned long data)
{
    if (!http.m_ConnectionSettings)
        return 0;
    CConnectionSettings& settings = *http.m_ConnectionSettings;
    DSRESULT result = 0;
    if (&channel == &http.m_TransmitConnection) {
        if (state == CONNECTION_CONNECTED) {
            // Up underneath while its probe runs: the requests wait until
            // the probe is over and the channel is up for them.
            if (!http.m_TransmitState || !http.m_TransmitState->IsConnected())
                return 0;
            if ((result = CMG2Framing::Stop(http)) != 0)
                return result;
            // The request sent again: the receive channel is there already.
            if (http.m_TransmitResending) {
                if ((result = CMG2Framing::ResumeTransmit(http, settings)) != 0)
                    return result;
                CMG2Framing::ConnectedIfBothUp(http);
                return 0;
            }
            if ((result = CMG2Framing::StartTransmit(http, settings)) != 0)
                return result;
            if ((result = CMG2Framing::Stop(http)) != 0)
                return result;
            return http.m_ReceiveState->Connect(http, http.m_ReceiveConnection,
                                                http.m_ReceiveState, settings);
        }
        if (state == CONNECTION_DISCONNECTED && !http.m_ReceiveConnection) {
            http.Disconnect();
            return FailureOf(data);
        }
        // The new connection of a request sent again did not come up.
        if (state == CONNECTION_DISCONNECTED && http.m_TransmitResending) {
            DSRESULT reason = FailureOf(data);
            http.Disconnect();
            return reason != 0 ? reason : DSREPORT(kFile, __LINE__, SOCKET_SERVERCLOSED);
        }
        // The front's answer or close before the connection is up fails
        // the connect, unless the close only lost the request.
        if (state == CONNECTION_DATAAVAILABLE) {
            bool byAnswer = false;
            result = CMG2Framing::TakeTransmitAnswer(http, settings, byAnswer);
            if (result != 0 && !byAnswer && CMG2Framing::ResendTransmit(http, result))
                return 0;
            return result;
        }
        return 0;
    }
    if (&channel != &http.m_ReceiveConnection)
        return 0;
    if (identity == OBSERVER_TIME)
        return DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
    // The first receive response's head, as it arrives.
    if (state == CONNECTION_DATAAVAILABLE && http.m_ReceiveState && http.m_ReceiveState->IsConnected() &&
        http.m_ReceiveState->AwaitsHead())
        return TakeFirstHead(http, settings);
    if (state == CONNECTION_DATAAVAILABLE) {
        CDiagnosticRecord record = {0, "MG2HTTPDisconnected:Data Available", 0};
        http.NotifyOwnObservers(CONNECTION_DIAGNOSTIC, reinterpret_cast<unsigned long>(&record));
        http.NotifyOwnObservers(CONNECTION_ERROR, static_cast<unsigned long>(kDataWhileDisconnected));
        return 0;
    }
    if (state == CONNECTION_DISCONNECTED) {
        http.Disconnect();
        return FailureOf(data);
    }
    if (state != CONNECTION_CONNECTED)
        return 0;
    if ((result = CMG2Framing::StartReceive(http, settings)) != 0)
        return result;
    if ((result = CMG2Framing::Stop(http)) != 0)
        return result;
    return TakeFirstHead(http, settings);
}

DSRESULT CMG2HTTPDisconnectedState::TakeFirstHead(CHTTPConnection& http, CConnectionSettings& settings)
{
    bool whole = false;
    DSRESULT result = CMG2Framing::TakeReceiveHead(http, settings, whole);
    if (result != 0) {
        http.Disconnect();
        return result;
    }
    // The rest of the head is taken when it is announced.
    if (!whole)
        return 0;
    if ((result = CMG2Framing::Stop(http)) != 0)
        return result;
    if (CMG2Framing::BothConnected(http)) {
        http.ReplaceState(http.m_State, new CMG2HTTPConnectedState());
        http.NotifyOwnObservers(CONNECTION_CONNECTED, 0);
    }
    return 0;
}

DSRESULT CMG2HTTPDisconnectedState::BeginRead(CHTTPConnection&, Channel&, CHTTPState*&,
                                              CHTTPCookieList&, int32_t&, CConnectionSettings&,
                                              CHTTPHeaderMap*)
{
    return NotConnected(__LINE__);
}

DSRESULT CMG2HTTPDisconnectedState::Read(CHTTPConnection&, Channel&, CHTTPState*&, int32_t&,
                                         CConnectionSettings&, unsigned char*, uint32_t)
{
    return NotConnected(__LINE__);
}

DSRESULT CMG2HTTPDisconnectedState::EndRead(CHTTPConnection&, Channel&, CHTTPState*&)
{
    return NotConnected(__LINE__);
}

DSRESULT CMG2HTTPDisconnectedState::BeginWrite(CHTTPConnection&, Channel&, CHTTPState*&,
                                               CHTTPCookieList&, CConnectionSettings&, uint32_t,
                                               CHTTPHeaderMap&)
{
    return NotConnected(__LINE__);
}

DSRESULT CMG2HTTPDisconnectedState::Write(CHTTPConnection&, Channel&, CHTTPState*&,
                                          CConnectionSettings&, const unsigned char*, uint32_t)
{
    return NotConnected(__LINE__);
}

DSRESULT CMG2HTTPDisconnectedState::Write(CHTTPConnection&, Channel&, CHTTPState*&,
                                          CConnectionSettings&, CByteArrayVector&)
{
    return NotConnected(__LINE__);
}

DSRESULT CMG2HTTPDisconnectedState::EndWrite(CHTTPConnection&, Channel&, CHTTPState*&,
                                             CConnectionSettings&)
{
    return NotConnected(__LINE__);
}

// Connected: chunks both ways.

DSRESULT CMG2HTTPConnectedState::BeginRead(CHTTPConnection& http, Channel&, CHTTPState*&,
                                           CHTTPCookieList&, int32_t&,
                                           CConnectionSettings& settings, CHTTPHeaderMap*)
{
    if (!http.m_ReceiveConnection)
        return NotConnected(__LINE__);
    CRefPtr<CConnection> receive(http.m_ReceiveConnection.Get());
    return receive->BeginRead(settings);
}

DSRESULT CMG2HTTPConnectedState::Read(CHTTPConnection& http, Channel&, CHTTPState*&, int32_t&,
                                      CConnectionSettings&, unsigned char*, uint32_t)
{
    if (!http.m_ReceiveConnection)
        return NotConnected(__LINE__);
    // The gateway's stream is taken as it arrives (ReadAvailable): a read
    // that waited for its bytes would hold the main loop.
    return DSReport(kFile, __LINE__, "SOCKET_CANNOTREAD", SOCKET_CANNOTREAD);
}

DSRESULT CMG2HTTPConnectedState::ReadAvailable(CHTTPConnection& http, Channel&, CHTTPState*&, CHTTPCookieList&,
                                               int32_t&, CConnectionSettings& settings, CHTTPHeaderMap*,
                                               unsigned char* buffer, uint32_t length, uint32_t& count)
{
    count = 0;
    if (!http.m_ReceiveConnection)
        return NotConnected(__LINE__);
    return CMG2Framing::FramingLost(http, CMG2Framing::ReadAvailable(http, settings, buffer, length, count));
}

DSRESULT CMG2HTTPConnectedState::EndRead(CHTTPConnection& http, Channel&, CHTTPState*&)
{
    if (!http.m_ReceiveConnection || !http.m_ConnectionSettings)
        return NotConnected(__LINE__);
    CRefPtr<CConnection> receive(http.m_ReceiveConnection.Get());
    if (!receive->InRead())
        return 0;
    return receive->EndRead(*http.m_ConnectionSettings);
}

DSRESULT CMG2HTTPConnectedState::BeginWrite(CHTTPConnection& http, Channel&, CHTTPState*&,
                                            CHTTPCookieList&, CConnectionSettings& settings,
                                            uint32_t length, CHTTPHeaderMap&)
{
    if (!http.m_TransmitConnection)
        return NotConnected(__LINE__);
    return CMG2Framing::WriteChunkHeader(http, settings, length);
}

DSRESULT CMG2HTTPConnectedState::Write(CHTTPConnection& http, Channel&, CHTTPState*&,
                                       CConnectionSettings& settings,
                                       const unsigned char* buffer, uint32_t length)
{
    if (!http.m_TransmitConnection)
        return NotConnected(__LINE__);
    return CMG2Framing::ChunkedWrite(http, settings, buffer, length);
}

DSRESULT CMG2HTTPConnectedState::Write(CHTTPConnection& http, Channel&, CHTTPState*&,
                                       CConnectionSettings& settings, CByteArrayVector& arrays)
{
    if (!http.m_TransmitConnection)
        return NotConnected(__LINE__);
    // One chunk was announced for all the arrays together.
    std::vector<unsigned char> gathered;
    for (uint32_t i = 0; i < arrays.GetCount(); ++i) {
        CByteArray* array = nullptr;
        if (arrays.GetAt(i, array) != 0 || array == nullptr || array->GetLength() <= 0)
            continue;
        gathered.insert(gathered.end(), array->GetData(), array->GetData() + array->GetLength());
    }
    if (gathered.empty())
        return 0;
    return CMG2Framing::ChunkedWrite(http, settings, gathered.data(),
                                     static_cast<uint32_t>(gathered.size()));
}

DSRESULT CMG2HTTPConnectedState::EndWrite(CHTTPConnection& http, Channel&, CHTTPState*&,
                                          CConnectionSettings&)
{
    if (!http.m_TransmitConnection)
        return NotConnected(__LINE__);
    return http.m_TransmitConnection->Query(1);
}

DSRESULT CMG2HTTPConnectedState::Handle(CHTTPConnection& http, Channel& channel, uint32_t,
                                        uint32_t state, unsigned long data)
{
    if (state == CONNECTION_DISCONNECTED) {
        DSRESULT reason = data ? NotificationRecordOf<CDisconnectRecord>(data)->m_Reason : 0;
        if (CMG2Framing::NeitherConnected(http)) {
            if (reason == 0)
                reason = http.m_CloseReason;
            http.m_CloseReason = 0;
            CMG2Framing::DisconnectChannels(http);
            http.ReplaceState(http.m_State, new CMG2HTTPDisconnectedState());
            CDisconnectRecord record = {0, reason};
            http.NotifyOwnObservers(CONNECTION_DISCONNECTED, reinterpret_cast<unsigned long>(&record));
        } else {
            // The first channel's end may be a plain close of a connection
            // whose failure is already known: the failure stays.
            if (reason != 0 || http.m_CloseReason == 0)
                http.m_CloseReason = reason;
            CMG2Framing::DisconnectChannels(http);
        }
        return 0;
    }
    // A receive channel opened anew, after a response that ended its
    // connection, is up: its request goes now.
    if (state == CONNECTION_CONNECTED && &channel == &http.m_ReceiveConnection && http.m_ConnectionSettings) {
        DSRESULT result = CMG2Framing::StartReceive(http, *http.m_ConnectionSettings);
        if (result == 0)
            result = CMG2Framing::Stop(http);
        CMG2Framing::FramingLost(http, result);
        return 0;
    }
    // The new connection of a request sent again is up: the request goes.
    if (state == CONNECTION_CONNECTED && &channel == &http.m_TransmitConnection && http.m_TransmitResending &&
        http.m_TransmitState && http.m_TransmitState->IsConnected() && http.m_ConnectionSettings) {
        DSRESULT result = CMG2Framing::ResumeTransmit(http, *http.m_ConnectionSettings);
        if (result == 0)
            result = CMG2Framing::Stop(http);
        CMG2Framing::FramingLost(http, result);
        return 0;
    }
    if (state == CONNECTION_DATAAVAILABLE && &channel == &http.m_TransmitConnection && http.m_ConnectionSettings) {
        bool byAnswer = false;
        DSRESULT result = CMG2Framing::TakeTransmitAnswer(http, *http.m_ConnectionSettings, byAnswer);
        if (result != 0 && !byAnswer && CMG2Framing::ResendTransmit(http, result))
            return 0;
        CMG2Framing::TransmitLost(http, result, byAnswer);
        return 0;
    }
    if (state != CONNECTION_DATAAVAILABLE || &channel != &http.m_ReceiveConnection ||
        !http.m_ConnectionSettings)
        return 0;
    // The reader takes the bytes, framing and all, as they come.
    if (!http.InRead())
        http.NotifyOwnObservers(CONNECTION_DATAAVAILABLE, 0);
    return 0;
}
