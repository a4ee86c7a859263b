#include "kestrowave_updateNotice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

#if JUCE_LINUX
 #include <curl/curl.h>
#endif

namespace kestrowave
{
namespace
{
// The service keeps one installer folder per platform.
#if JUCE_MAC
constexpr const char* installerPlatform = "mac/";
#elif JUCE_LINUX
constexpr const char* installerPlatform = "linux/";
#else
#error "The update service has installers for macOS and Linux only"
#endif

juce::String requestBody (const juce::String& productCode, const juce::String& version)
{
    auto* object = new juce::DynamicObject();
    const juce::var json (object);
    object->setProperty ("code", productCode);
    object->setProperty ("version", version);
    return juce::JSON::toString (json, false, 15);
}

juce::String downloadCode (const juce::String& productCode)
{
    // This product's installer is published under its full name.
    return productCode == "tarvik" ? juce::String ("lumatarvik") : productCode;
}

std::mutex replacedHostLock;
std::optional<juce::String> replacedHost;

/** Starts a detached thread that never takes an asynchronous signal; a thread it starts inherits
    that. JUCE's network wait fails on a signal handled there and its connect loop then retries
    at once, using a whole core until the request ends, so signals go to the host's threads. The
    mask is set before the thread exists, so it holds from its first instruction; the caller's
    own mask is left as it was. Faults stay unblocked: they go to the thread that made them. */
template <typename Function, typename Argument>
void startWithSignalsBlocked (Function function, Argument argument)
{
    sigset_t blocked, callersMask;
    sigfillset (&blocked);

    for (const auto fault : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS })
        sigdelset (&blocked, fault);

    pthread_sigmask (SIG_BLOCK, &blocked, &callersMask);

    try
    {
        std::thread (function, std::move (argument)).detach();
    }
    catch (const std::system_error&)
    {
        pthread_sigmask (SIG_SETMASK, &callersMask, nullptr);
        throw;
    }

    pthread_sigmask (SIG_SETMASK, &callersMask, nullptr);
}

/** What InputStream::readString would make of the body: the bytes before the first zero. */
bool isPositiveReply (const char* body, size_t size)
{
    const auto* end = static_cast<const char*> (std::memchr (body, 0, size));
    const auto length = end != nullptr ? static_cast<size_t> (end - body) : size;
    return length == 4 && std::memcmp (body, "true", 4) == 0;
}
} // namespace

/** What one request shares between the notice, its two threads and the offer on its way to the
    message thread; whichever lets go of it last frees it. */
struct UpdateNotice::Request
{
    Request (juce::URL requestAddress, juce::URL page, UpdateRequestLimits limits)
        : address (std::move (requestAddress)),
          downloadPage (std::move (page)),
          connectionTimeoutMs (limits.connectionTimeoutMs),
          deadline (std::chrono::steady_clock::now() + std::chrono::milliseconds (limits.requestTimeLimitMs))
    {
    }

    const juce::URL address, downloadPage;
    const int connectionTimeoutMs;
    const std::chrono::steady_clock::time_point deadline;

    std::atomic<bool> asking { true };
    std::atomic<int> threadsRunning { 0 };

    std::mutex lock;
    std::condition_variable changed;
    UpdateNotice* notice = nullptr;                  // guarded by lock; cleared as the notice goes
    bool abandoned = false;                          // guarded by lock: no one waits for the answer
    bool ended = false;                              // guarded by lock
    std::shared_ptr<juce::WebInputStream> stream;    // guarded by lock; set while it may connect

    // Held while the stream is cancelled and while its error is read: JUCE's stream does not
    // guard its own state against a cancel from another thread.
    std::mutex cancelLock;

    void threadEnds();
    void end();

    /** The requests whose threads have not all ended. Never destroyed: a thread may still end
        after the exit handlers have run. */
    struct Registry
    {
        std::mutex lock;
        std::vector<Request*> live;
    };

    static Registry& registry()
    {
        static auto* const instance = new Registry();
        return *instance;
    }
};

void UpdateNotice::Request::threadEnds()
{
    if (--threadsRunning > 0)
        return;

    // The calling thread still holds the request, so it outlives its entry.
    auto& requests = registry();
    const std::lock_guard<std::mutex> guard (requests.lock);
    requests.live.erase (std::remove (requests.live.begin(), requests.live.end(), this), requests.live.end());
}

namespace
{
/** Once per process, before the first request: the network libraries are initialised here, so
    that their own clean-up at exit is registered before the handler that ends the requests, and
    so runs after it (exit handlers run in the reverse order of their registration). */
void prepareForRequests (void (*endRequests)())
{
    static std::once_flag prepared;
    std::call_once (prepared, [endRequests]
    {
       #if JUCE_LINUX
        curl_global_init (CURL_GLOBAL_DEFAULT);
       #endif
        std::atexit (endRequests);
    });
}
} // namespace

void UpdateNotice::Request::end()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        ended = true;
    }

    asking = false;
    changed.notify_all();
}

UpdateNotice::UpdateNotice (const juce::String& serviceHost,
                            const juce::String& productCode,
                            const juce::String& version,
                            Offer offerToMake,
                            UpdateRequestLimits limits)
    : offer (std::move (offerToMake))
{
    if (serviceHost.isEmpty())
        return;

    prepareForRequests (endRequestsAtExit);

    const auto root = "https://" + serviceHost;
    auto address = juce::URL (root + "/installers/update/").withPOSTData (requestBody (productCode, version));
    auto downloadPage = juce::URL (root + "/installers/" + installerPlatform + downloadCode (productCode));

    auto shared = std::make_shared<Request> (std::move (address), std::move (downloadPage), limits);
    shared->notice = this;
    shared->threadsRunning = 1;

    auto& requests = Request::registry();
    const std::lock_guard<std::mutex> guard (requests.lock);

    if (static_cast<int> (requests.live.size()) >= maxRequestsUnderWay)
        return;

    requests.live.push_back (shared.get());

    try
    {
        // Only the watcher is started here; it starts the transfer itself, so the message thread
        // never meets JUCE's network code (whose constructor takes a lock a cancel may hold for
        // as long as a name look-up lasts).
        startWithSignalsBlocked (watch, shared);
        request = std::move (shared);
    }
    catch (const std::system_error&)
    {
        requests.live.pop_back();
    }
}

UpdateNotice::~UpdateNotice()
{
    if (request == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lock (request->lock);
        request->notice = nullptr;
        request->abandoned = true;
    }

    request->changed.notify_all();
}

bool UpdateNotice::isAsking() const noexcept
{
    return request != nullptr && request->asking;
}

int UpdateNotice::requestsUnderWay() noexcept
{
    auto& requests = Request::registry();
    const std::lock_guard<std::mutex> guard (requests.lock);
    return static_cast<int> (requests.live.size());
}

void UpdateNotice::endRequestsAtExit()
{
    auto& requests = Request::registry();
    {
        const std::lock_guard<std::mutex> guard (requests.lock);

        for (auto* live : requests.live)
        {
            {
                const std::lock_guard<std::mutex> lock (live->lock);
                live->notice = nullptr;
                live->abandoned = true;
            }

            live->changed.notify_all();
        }
    }

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (exitWaitMs);

    while (requestsUnderWay() > 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

void UpdateNotice::watch (std::shared_ptr<Request> request)
{
    ++request->threadsRunning;

    try
    {
        startWithSignalsBlocked (ask, request);
    }
    catch (const std::system_error&)
    {
        request->threadEnds();
        request->end();
        request->threadEnds();
        return;
    }

    std::shared_ptr<juce::WebInputStream> toCancel;
    {
        std::unique_lock<std::mutex> lock (request->lock);
        request->changed.wait_until (lock, request->deadline, [&] { return request->abandoned || request->ended; });

        if (! request->ended)
        {
            request->abandoned = true;
            toCancel = request->stream;
        }
    }

    // Closing the connection may wait here for a name look-up to end: libcurl's clean-up joins
    // its resolver. Nothing else waits for this thread.
    if (toCancel != nullptr)
    {
        const std::lock_guard<std::mutex> cancelling (request->cancelLock);
        toCancel->cancel();
    }

    toCancel.reset();
    request->threadEnds();
}

void UpdateNotice::ask (std::shared_ptr<Request> request)
{
    auto stream = std::make_shared<juce::WebInputStream> (request->address, true);
    stream->withExtraHeaders ("Content-Type: application/json; charset=utf-8")
           .withConnectionTimeout (request->connectionTimeoutMs)
           .withNumRedirectsToFollow (5);

    bool mayConnect = false;
    {
        const std::lock_guard<std::mutex> lock (request->lock);

        if (! request->abandoned)
        {
            request->stream = stream;
            mayConnect = true;
        }
    }

    char reply[maxReplyBytes];
    int replySize = 0;
    bool failed = true;

    if (mayConnect)
    {
        // Any status counts: only the body decides.
        if (stream->connect (nullptr) && ! stream->isError())
            replySize = stream->read (reply, static_cast<int> (sizeof (reply)));

        const std::lock_guard<std::mutex> cancelling (request->cancelLock);
        failed = stream->isError();
    }

    {
        const std::lock_guard<std::mutex> lock (request->lock);
        request->stream.reset();
    }

    stream.reset();

    // A body cut short by a failure is unknown, unless its end, a zero byte, already arrived.
    const auto size = static_cast<size_t> (std::max (replySize, 0));
    const auto complete = ! failed || std::memchr (reply, 0, size) != nullptr;

    if (mayConnect && complete && isPositiveReply (reply, size))
    {
        // Posted only while the notice lives, which keeps JUCE's message manager alive: JUCE
        // shuts down only after the last window, and so the last notice, has gone.
        const std::lock_guard<std::mutex> lock (request->lock);

        if (request->notice != nullptr)
            juce::MessageManager::callAsync ([request] { deliverOffer (*request); });
    }

    request->end();
    request->threadEnds();
}

void UpdateNotice::deliverOffer (Request& request)
{
    // The message thread, where the notice is destroyed: a notice still registered is alive.
    UpdateNotice* notice = nullptr;
    {
        const std::lock_guard<std::mutex> lock (request.lock);
        notice = request.notice;
    }

    if (notice != nullptr && notice->offer != nullptr)
        notice->offer (request.downloadPage);
}

void UpdateNotice::offerDownload (const juce::URL& downloadPage)
{
    juce::NativeMessageBox::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon,
                                             "New plugin update",
                                             "Click Ok to download",
                                             nullptr,
                                             juce::ModalCallbackFunction::create ([downloadPage] (int result)
                                                                                  {
                                                                                      if (result != 0)
                                                                                          downloadPage.launchInDefaultBrowser();
                                                                                  }));
}

juce::String UpdateNotice::configuredServiceHost()
{
    const std::lock_guard<std::mutex> lock (replacedHostLock);
    return replacedHost.has_value() ? *replacedHost : juce::String (MARLUNE_UPDATE_HOST);
}

UpdateNotice::ScopedServiceHost::ScopedServiceHost (const juce::String& replacement)
{
    const std::lock_guard<std::mutex> lock (replacedHostLock);
    previous = replacedHost;
    replacedHost = replacement;
}

UpdateNotice::ScopedServiceHost::~ScopedServiceHost()
{
    const std::lock_guard<std::mutex> lock (replacedHostLock);
    replacedHost = previous;
}
} // namespace kestrowave
