#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrowave
{
/** How long an update request may take. */
struct UpdateRequestLimits
{
    /** Connecting gives up after this long; so does a transfer that stalls for as long. */
    int connectionTimeoutMs = 10000;

    /** The whole request, redirects included, is abandoned after this long. */
    int requestTimeLimitMs = 30000;
};

/** Asks the update service whether a newer version of the product exists and, when it answers
    exactly "true", offers the product's download page.

    The request runs on a thread of its own, so a slow or silent service never holds up the
    window; the offer is made on the message thread. Destroying the notice abandons a request
    still under way and returns without waiting for any time-out. Every failure is silent. */
class UpdateNotice : private juce::Timer
{
public:
    /** Makes the offer of a download page on the message thread. */
    using Offer = std::function<void (const juce::URL& downloadPage)>;

    /** Starts the request at once. serviceHost is a host name, optionally with ":port"; the
        scheme is always https. An empty serviceHost asks nothing. */
    UpdateNotice (const juce::String& serviceHost,
                  const juce::String& productCode,
                  const juce::String& version,
                  Offer offerToMake = offerDownload,
                  UpdateRequestLimits limits = {});

    /** Abandons a request still under way; returns as soon as its thread has noticed. */
    ~UpdateNotice() override;

    /** True until the request has ended and any offer is on its way to the message thread. */
    bool isAsking() const noexcept { return asking; }

    /** The OK/Cancel box; OK opens the download page in the default browser. The box holds the
        address by value, so it outlives the window that asked. */
    static void offerDownload (const juce::URL& downloadPage);

    /** The update service's host this build was configured with, unless a test replaced it. */
    static juce::String configuredServiceHost();

    /** Replaces the configured host while it lives (tests only: an empty host, or one on 127.0.0.1). */
    class ScopedServiceHost
    {
    public:
        explicit ScopedServiceHost (const juce::String& replacement);
        ~ScopedServiceHost();

        ScopedServiceHost (const ScopedServiceHost&) = delete;
        ScopedServiceHost& operator= (const ScopedServiceHost&) = delete;

    private:
        std::optional<juce::String> previous;
    };

private:
    // Only the start of a body can make it "true" (then a zero byte or the end); the rest is never read.
    static constexpr int maxReplyBytes = 64;

    void ask (const juce::URL& address, const juce::URL& downloadPage, int connectionTimeoutMs,
              juce::WeakReference<UpdateNotice> self);
    void abandonRequest();
    void timerCallback() override;

    Offer offer;
    std::atomic<bool> asking { false };

    std::mutex requestLock;
    bool abandoned = false;                         // guarded by requestLock
    juce::WebInputStream* openRequest = nullptr;    // guarded by requestLock
    std::thread requestThread;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UpdateNotice)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateNotice)
};
} // namespace kestrowave
