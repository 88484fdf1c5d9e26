/*
 * Loads libcurl at run time and binds every function named in ZV_CURL_FUNCTIONS into a table of
 * pointers. It also defines extern "C" curl_* functions of those names, so code written against
 * curl.h links to these forwarders and reaches the opened library through them. CurlLibrary opens
 * the library once, and TZvCurlPreload can trigger that opening on a thread of its own. Release
 * functions become no-ops when the library could not be opened. Every other call raises EZvError
 * with the reason it failed to load.
 */
#include "platform/net/ZvCurlLibrary.h"

#include "platform/machine/ZvError.h"
#include "platform/machine/ZvThreads.h"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <dlfcn.h>
#include <mutex>

// Every libcurl function the room calls.
#define ZV_CURL_FUNCTIONS(X)                                                                                    \
  X(curl_global_init) X(curl_version_info)                                                                      \
  X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_getinfo) X(curl_easy_strerror)        \
  X(curl_multi_init) X(curl_multi_cleanup) X(curl_multi_add_handle) X(curl_multi_remove_handle)                \
  X(curl_multi_perform) X(curl_multi_poll) X(curl_multi_wakeup) X(curl_multi_info_read)                        \
  X(curl_share_init) X(curl_share_cleanup) X(curl_share_setopt)                                                 \
  X(curl_slist_append) X(curl_slist_free_all)

// Holds one pointer per listed function, each typed from curl.h's declaration of that function, so
// every call through it keeps libcurl's exact signature.
struct TZvCurlFunctions {
#define ZV_CURL_POINTER(name) decltype(&::name) name = nullptr;
  ZV_CURL_FUNCTIONS(ZV_CURL_POINTER)
#undef ZV_CURL_POINTER
};

TZvCurlLibrary::TZvCurlLibrary(const char *AFileName) {
  // Lazy binding: functions of the library that the program never calls are
  // never looked up.
  void *handle = dlopen(AFileName, RTLD_LAZY | RTLD_LOCAL);
  // On a failed dlopen nothing is bound: FFunctions stays null, so Loaded() is false and Require
  // raises with this text.
  if (!handle) {
    FError = QStringLiteral("The network library %1 could not be loaded: %2")
                 .arg(QString::fromLocal8Bit(AFileName), QString::fromLocal8Bit(dlerror()));
    return;
  }
  auto *functions = new TZvCurlFunctions;
  // Once one name is missing, the remaining lookups are skipped, so FError names only the first
  // absent function.
  const auto resolve = [&](auto &AFunction, const char *AName) {
    if (!FError.isEmpty())
      return;
    AFunction = reinterpret_cast<std::remove_reference_t<decltype(AFunction)>>(dlsym(handle, AName));
    if (!AFunction)
      FError = QStringLiteral("The network library %1 lacks %2.")
                   .arg(QString::fromLocal8Bit(AFileName), QLatin1String(AName));
  };
#define ZV_CURL_RESOLVE(name) resolve(functions->name, #name);
  ZV_CURL_FUNCTIONS(ZV_CURL_RESOLVE)
#undef ZV_CURL_RESOLVE
  if (FError.isEmpty()) {
    // Only a complete table is kept; the handle is never closed afterwards, since the destructor
    // deletes just the table.
    FFunctions = functions;
  } else {
    // A partial table is discarded and the library closed, leaving the object in the same state as
    // a failed dlopen.
    delete functions;
    dlclose(handle);
  }
}

TZvCurlLibrary::~TZvCurlLibrary() { delete FFunctions; }

const TZvCurlFunctions &TZvCurlLibrary::Require() const {
  if (!FFunctions)
    throw EZvError(FError);
  return *FFunctions;
}

// As a function-local static, it is built by exactly one caller; other threads arriving during
// construction block until it is ready.
const TZvCurlLibrary &CurlLibrary() {
  // Never freed: handles and threads may still call curl while the process
  // ends.
  static const auto *library = new TZvCurlLibrary("libcurl.so.4");
  return *library;
}

void ZvNetGlobalInit() {
  static std::once_flag once;
  // This calls the forwarder below, which answers CURLE_FAILED_INIT instead of raising when the
  // library is missing, so call_once still completes; the result is not looked at.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TZvCurlPreload::TZvCurlPreload()
    : FThread(StartThread([] {
        // Opening here, off the caller's thread, means the first request finds the library already
        // loaded or waits for the load in CurlLibrary.
        CurlLibrary();
        ZvNetGlobalInit(); // set up here too, off the caller's way to its first request
      })) {}

TZvCurlPreload::~TZvCurlPreload() {
  // The destructor waits for the preload thread to finish, so that thread never outlives this
  // object.
  if (FThread.joinable())
    FThread.join();
}

namespace {
// Raises EZvError with the load failure as its text.
const TZvCurlFunctions &Curl() { return CurlLibrary().Require(); }

// Releasing needs no library where none could be opened: nothing was made.
const TZvCurlFunctions *CurlIfLoaded() {
  // Lets cleanup calls run as no-ops when nothing could have been created.
  const TZvCurlLibrary &library = CurlLibrary();
  return library.Loaded() ? &library.Require() : nullptr;
}

// Passes on the one argument after an option; libcurl tells its type by the
// option's number, and so does this.
template <typename TFunction, typename THandle, typename TOption>
CURLcode ForwardOption(TFunction AFunction, THandle AHandle, TOption AOption, va_list AArguments) {
  // Option numbers carry their argument type through curl.h's bases (long below 10000, object
  // pointer, function pointer, curl_off_t, blob). For example, CURLOPT_URL (10002) is read as void
  // *, and CURLOPT_POSTFIELDSIZE_LARGE (30120) as curl_off_t.
  if (AOption < CURLOPTTYPE_OBJECTPOINT)
    return AFunction(AHandle, AOption, va_arg(AArguments, long));
  if (AOption < CURLOPTTYPE_FUNCTIONPOINT)
    return AFunction(AHandle, AOption, va_arg(AArguments, void *));
  if (AOption < CURLOPTTYPE_OFF_T)
    return AFunction(AHandle, AOption, va_arg(AArguments, void (*)()));
  if (AOption < CURLOPTTYPE_BLOB)
    return AFunction(AHandle, AOption, va_arg(AArguments, curl_off_t));
  return AFunction(AHandle, AOption, va_arg(AArguments, void *));
}
} // namespace

extern "C" {

CURLcode curl_global_init(long AFlags) {
  const TZvCurlLibrary &library = CurlLibrary();
  return library.Loaded() ? library.Require().curl_global_init(AFlags) : CURLE_FAILED_INIT;
}

curl_version_info_data *curl_version_info(CURLversion AVersion) { return Curl().curl_version_info(AVersion); }

CURL *curl_easy_init() { return Curl().curl_easy_init(); }
void curl_easy_cleanup(CURL *AHandle) {
  if (const TZvCurlFunctions *curl = CurlIfLoaded())
    curl->curl_easy_cleanup(AHandle);
}
// The parentheses keep a function-like macro of this name from expanding, so this defines the
// function itself.
CURLcode(curl_easy_setopt)(CURL *AHandle, CURLoption AOption, ...) {
  va_list arguments;
  va_start(arguments, AOption);
  const CURLcode result = ForwardOption(Curl().curl_easy_setopt, AHandle, AOption, arguments);
  va_end(arguments);
  return result;
}
CURLcode(curl_easy_getinfo)(CURL *AHandle, CURLINFO AInfo, ...) {
  // Every kind of information is answered through a pointer.
  va_list arguments;
  va_start(arguments, AInfo);
  // Only the first variadic argument is read and passed on as a pointer.
  void *answer = va_arg(arguments, void *);
  va_end(arguments);
  return Curl().curl_easy_getinfo(AHandle, AInfo, answer);
}
const char *curl_easy_strerror(CURLcode ACode) {
  const TZvCurlFunctions *curl = CurlIfLoaded();
  // Still gives curl_easy_strerror a text to return when the library is missing.
  return curl ? curl->curl_easy_strerror(ACode) : "network library missing";
}

CURLM *curl_multi_init() { return Curl().curl_multi_init(); }
CURLMcode curl_multi_cleanup(CURLM *AHandle) {
  const TZvCurlFunctions *curl = CurlIfLoaded();
  // Without the library there is no multi handle to clean up, so the call reports the handle as
  // bad instead of raising.
  return curl ? curl->curl_multi_cleanup(AHandle) : CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_add_handle(CURLM *AMulti, CURL *AEasy) { return Curl().curl_multi_add_handle(AMulti, AEasy); }
CURLMcode curl_multi_remove_handle(CURLM *AMulti, CURL *AEasy) {
  return Curl().curl_multi_remove_handle(AMulti, AEasy);
}
CURLMcode curl_multi_perform(CURLM *AHandle, int *ARunning) { return Curl().curl_multi_perform(AHandle, ARunning); }
CURLMcode curl_multi_poll(CURLM *AHandle, curl_waitfd AExtra[], unsigned int AExtraCount, int ATimeoutMs,
                          int *AReady) {
  return Curl().curl_multi_poll(AHandle, AExtra, AExtraCount, ATimeoutMs, AReady);
}
CURLMcode curl_multi_wakeup(CURLM *AHandle) { return Curl().curl_multi_wakeup(AHandle); }
CURLMsg *curl_multi_info_read(CURLM *AHandle, int *ALeft) { return Curl().curl_multi_info_read(AHandle, ALeft); }

CURLSH *curl_share_init() { return Curl().curl_share_init(); }
CURLSHcode curl_share_cleanup(CURLSH *AHandle) {
  const TZvCurlFunctions *curl = CurlIfLoaded();
  return curl ? curl->curl_share_cleanup(AHandle) : CURLSHE_INVALID;
}
CURLSHcode(curl_share_setopt)(CURLSH *AHandle, CURLSHoption AOption, ...) {
  va_list arguments;
  va_start(arguments, AOption);
  const auto setopt = Curl().curl_share_setopt;
  CURLSHcode result;
  // The share options need their own dispatch: SHARE and UNSHARE take an int (promoted
  // curl_lock_data), the lock callbacks take function pointers, and the rest take pointers.
  switch (AOption) {
  case CURLSHOPT_SHARE:
  case CURLSHOPT_UNSHARE:
    result = setopt(AHandle, AOption, va_arg(arguments, int));
    break;
  case CURLSHOPT_LOCKFUNC:
  case CURLSHOPT_UNLOCKFUNC:
    result = setopt(AHandle, AOption, va_arg(arguments, void (*)()));
    break;
  default:
    result = setopt(AHandle, AOption, va_arg(arguments, void *));
  }
  va_end(arguments);
  return result;
}

curl_slist *curl_slist_append(curl_slist *AList, const char *AText) {
  return Curl().curl_slist_append(AList, AText);
}
void curl_slist_free_all(curl_slist *AList) {
  if (const TZvCurlFunctions *curl = CurlIfLoaded())
    curl->curl_slist_free_all(AList);
}

} // extern "C"
