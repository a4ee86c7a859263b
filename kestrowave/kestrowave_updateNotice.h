#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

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

    The request runs on threads of its own that own everything they use and that the message
    thread never waits for: neither the notice's destruction nor the request's time limit waits
    on the network, so a silent service, dropped connections or a name look-up that never
    answers cannot hold up the message thread. The offer is made on the message thread, only while the notice lives. Every
    failure is silent. Create and destroy the notice on the message thread.

    When the process exits, requests still under way are abandoned and their threads get up to
    exitWaitMs to end, so that none of them is still in the network libraries while those clean
    up. */
class UpdateNotice
{
public:
    /** Makes the offer of a download page on the message thread. */
    using Offer = std::function<void (const juce::URL& downloadPage)>;

    /** Starts the request at once. serviceHost is a host name, optionally with ":port"; the
        scheme is always https. An empty serviceHost asks nothing; so does a notice made while
        maxRequestsUnderWay earlier requests are still winding down. */
    UpdateNotice (const juce::String& serviceHost,
                  const juce::String& productCode,
                  const juce::String& version,
                  Offer offerToMake = offerDownload,
                  UpdateRequestLimits limits = {});

    /** Abandons a request still under way and returns at once; the request's threads close its
        connection and end on their own. */
    ~UpdateNotice();

    /** True until the request has ended and any offer is on its way to the message thread. */
    bool isAsking() const noexcept;

    /** The OK/Cancel box; OK opens the download page in the default browser. The box holds the
        address by value, so it outlives the window that asked. */
    static void offerDownload (const juce::URL& downloadPage);

    /** The update service's host this build was configured with, unless a test replaced it. */
    static juce::String configuredServiceHost();

    /** Requests of this process whose threads have not ended yet, abandoned ones included. */
    static int requestsUnderWay() noexcept;

    /** A network that never answers leaves each abandoned request's threads waiting on it until
        its own limits end them; a window opened again and again must not pile them up. */
    static constexpr int maxRequestsUnderWay = 8;

    /** The longest an exit waits for the threads of abandoned requests; only a name look-up
        that hangs keeps them that long. */
    static constexpr int exitWaitMs = 2000;

    /** Replaces the configured host while it lives (tests only: an empty host, one on 127.0.0.1,
        or a name only a test's own name server knows). */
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
    struct Request;

    // Only the start of a body can make it "true" (then a zero byte or the end); the rest is never read.
    static constexpr int maxReplyBytes = 64;

    /** Ends the request when the notice goes or its time is up; starts the transfer first. */
    static void watch (std::shared_ptr<Request> request);

    /** The transfer, and the offer posted to the message thread. */
    static void ask (std::shared_ptr<Request> request);

    static void deliverOffer (Request& request);

    /** Run by the exit handlers: abandons every request under way and waits for its threads. */
    static void endRequestsAtExit();

    Offer offer;
    std::shared_ptr<Request> request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateNotice)
};
} // namespace kestrowave
