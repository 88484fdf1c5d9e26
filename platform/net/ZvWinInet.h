#pragma once
// A small WinInet over libcurl: just the calls the web request component
// makes. Every call may be made from any thread; one request handle is used
// by one thread at a time, and InternetCloseHandle may come from another
// thread while a call on a child handle waits (that call then fails with
// ERROR_INTERNET_OPERATION_CANCELLED).
//
// On the wire: the request line carries the version HttpOpenRequestW was
// given; the headers are Host, User-Agent (the agent of InternetOpenW), a
// Content-Length when a body is sent, Cookie when the store holds cookies for
// the site, Authorization after a 401 challenge when credentials were given,
// and the caller's header block (a header with an empty value included).
// Nothing else: no Accept, no Expect, no Connection. Each request uses a
// connection of its own. The response read is the one whose body is returned.
// Redirects are followed as WinInet follows them (at most 10; a POST answered
// with 301, 302 or 303 continues as a GET; 304 is an answer, not a redirect;
// once a hop reached https, never back to http). A hop to another host gets
// neither the caller's header block nor the credentials.
// Certificates are always verified against the system's trusted CAs; a
// failure is reported with WinInet's code for it (12045 untrusted chain,
// 12037 expired or not yet valid, 12038 wrong name). Requests go through the
// system's proxy, as libcurl's proxy variables name it (no_proxy included),
// and a Proxy-Authorization of the header block goes to that proxy alone.
// Cookies live in one store per process, in memory only.
#include <QByteArray>
#include <QString>

#include "platform/machine/ZvWindowsErrors.h"
#include "platform/net/ZvHttpEngine.h" // SetTrustedCertificateStore
#include "platform/net/ZvWinInetErrors.h"

using HINTERNET = struct TZvInternetHandle *;

constexpr quint32 INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr quint32 INTERNET_SERVICE_HTTP = 3;
constexpr quint32 INTERNET_FLAG_RELOAD = 0x80000000;
constexpr quint32 INTERNET_FLAG_SECURE = 0x00800000;
constexpr quint32 INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;
constexpr quint32 ICU_DECODE = 0x80000000;

constexpr quint32 HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr quint32 HTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr quint32 HTTP_QUERY_SET_COOKIE = 43;
constexpr quint32 HTTP_QUERY_FLAG_NUMBER = 0x20000000;

constexpr quint32 INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
constexpr quint32 INTERNET_OPTION_CONNECTED_STATE = 50;
constexpr quint32 INTERNET_STATE_CONNECTED = 1;
constexpr quint32 INTERNET_STATE_DISCONNECTED = 2;

enum INTERNET_SCHEME { INTERNET_SCHEME_UNKNOWN = -1, INTERNET_SCHEME_HTTP = 3, INTERNET_SCHEME_HTTPS = 4 };

// The parts of a URL; every part is as long as the URL makes it.
struct URL_COMPONENTS {
  INTERNET_SCHEME nScheme = INTERNET_SCHEME_UNKNOWN;
  QString lpszHostName;
  quint16 nPort = 0;
  QString lpszUserName;
  QString lpszPassword;
  QString lpszUrlPath;
  QString lpszExtraInfo; // query and fragment, with their "?" or "#"
};

// The calling thread's last error.
quint32 GetLastError();
void SetLastError(quint32 ACode);
// A short English text for a system or WinInet error code.
QString SysErrorMessage(quint32 ACode);

// Splits an http or https URL; with ICU_DECODE the escapes of the user name,
// password, path and extra info are decoded, each run of escapes on its own
// (UTF-8, else the ANSI code page). An IPv6 host is given without brackets.
bool InternetCrackUrlW(const QString &AUrl, quint32 AFlags, URL_COMPONENTS &AComponents);

HINTERNET InternetOpenW(const QString &AAgent, quint32 AAccessType, const QString &AProxy,
                        const QString &AProxyBypass, quint32 AFlags);
HINTERNET InternetConnectW(HINTERNET ASession, const QString &AServerName, quint16 APort, const QString &AUserName,
                           const QString &APassword, quint32 AService, quint32 AFlags, quintptr AContext);
// No accept types; INTERNET_FLAG_SECURE selects TLS.
HINTERNET HttpOpenRequestW(HINTERNET AConnect, const QString &AVerb, const QString &AObjectName,
                           const QString &AVersion, const QString &AReferrer, quint32 AFlags, quintptr AContext);
// Sends the request and returns once the head of the final response is in.
// AHeaders: lines separated by CR LF.
bool HttpSendRequestW(HINTERNET ARequest, const QString &AHeaders, const QByteArray &AOptional);
// ABufferLength: in bytes; in: the buffer's size, out: the bytes written, or
// the size needed when the call fails with ERROR_INSUFFICIENT_BUFFER. Texts
// are UTF-16 with a terminating NUL not counted in the length. AIndex: which
// of several headers of one name; advanced on success.
bool HttpQueryInfoW(HINTERNET ARequest, quint32 AInfoLevel, void *ABuffer, quint32 &ABufferLength,
                    quint32 &AIndex);
// InternetReadFile of this stand-in: waits for body bytes and appends them
// to ABody straight from the transfer, as many as came in one wait (ARead),
// with no buffer in between; ABody grows a modest step ahead of what came.
// True with ARead = 0 at the end of the body. Fails with
// ERROR_INTERNET_TIMEOUT after the receive time-out without bytes, and with
// ERROR_INSUFFICIENT_BUFFER, appending nothing of the piece, when it would
// take ABody past AMaxSize; bytes that came before a failure stay appended.
bool ZvInternetReadFileAppend(HINTERNET ARequest, QByteArray &ABody, quint32 &ARead, qsizetype AMaxSize);
// Closing a handle also makes every call on its children fail.
bool InternetCloseHandle(HINTERNET AHandle);
// On the null handle: INTERNET_OPTION_RECEIVE_TIMEOUT (milliseconds, 0 =
// no limit, 30000 at start) and INTERNET_OPTION_CONNECTED_STATE; 4-byte values.
bool InternetQueryOptionW(HINTERNET AHandle, quint32 AOption, void *ABuffer, quint32 &ABufferLength);
bool InternetSetOptionW(HINTERNET AHandle, quint32 AOption, const void *ABuffer, quint32 ABufferLength);
