// The update notice against a real HTTPS service on 127.0.0.1 with a throwaway certificate that
// only this program trusts (tests/support/with-trusted-test-service.sh).

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ChildCommand.h"
#include "MessageLoop.h"
#include "SilentNetwork.h"
#include "TestFolders.h"
#include "TestUpdateService.h"
#include "kestrowave_menuComponent.h"
#include "kestrowave_updateNotice.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// A network's name in the parameters of a test; found by argument lookup, beside SilentNetwork.
static void PrintTo (SilentNetwork::Kind kind, std::ostream* stream) { *stream << SilentNetwork::nameOf (kind); }

namespace
{
using kestrowave::UpdateNotice;
using kestrowave::UpdateRequestLimits;
using namespace std::string_literals;

const juce::String version = "1.2.1";

// Long enough never to end a request in a test: whatever ends one there, it is not a time-out.
constexpr int anHour = 60 * 60 * 1000;
const UpdateRequestLimits noTimeLimits { anHour, anHour };

// Ends a request within the test, yet leaves the connection and its handshake time enough on a
// busy machine: a limit that runs out before the request arrives proves nothing.
constexpr int aFewSeconds = 8000;

// An abandoned request's thread may sleep until libcurl's next timer, the connection time-out
// while it connects, before it ends; with this one it ends well within the test program's life.
const UpdateRequestLimits connectionEndsInAFewSeconds { aFewSeconds, anHour };

#if JUCE_MAC
const juce::String installerFolder = "mac/";
#else
const juce::String installerFolder = "linux/";
#endif

/** Offers made by a notice, recorded in place of the box. */
struct Offers
{
    UpdateNotice::Offer recorder()
    {
        return [this] (const juce::URL& page) { pages.push_back (page.toString (true)); };
    }

    std::vector<juce::String> pages;
};

void runMessagesBriefly()
{
    messageloop::runFor (10);
}

/** Runs the message loop until everything posted before the call has been delivered. */
void deliverPostedMessages()
{
    bool delivered = false;
    juce::MessageManager::callAsync ([&delivered] { delivered = true; });

    while (! delivered)
        runMessagesBriefly();
}

/** Runs the message loop until the notice's request has ended and any offer has been made. */
void finishAsking (const UpdateNotice& notice)
{
    while (notice.isAsking())
        runMessagesBriefly();

    deliverPostedMessages();
}

struct ParsedRequest
{
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers; // lower-case names
    std::string body;

    std::vector<std::string> valuesOf (const std::string& name) const
    {
        std::vector<std::string> values;
        for (const auto& [headerName, value] : headers)
            if (headerName == name)
                values.push_back (value);
        return values;
    }
};

ParsedRequest parse (const std::string& bytes)
{
    ParsedRequest request;
    const auto headEnd = bytes.find ("\r\n\r\n");
    if (headEnd == std::string::npos)
        return request;

    request.body = bytes.substr (headEnd + 4);
    const auto head = bytes.substr (0, headEnd);

    size_t lineStart = 0;
    for (bool first = true; lineStart <= head.size(); first = false)
    {
        auto lineEnd = head.find ("\r\n", lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = head.size();

        const auto line = head.substr (lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;

        if (first)
        {
            request.requestLine = line;
            continue;
        }

        const auto colon = line.find (':');
        auto name = line.substr (0, colon);
        for (auto& c : name)
            c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));

        auto value = colon == std::string::npos ? std::string() : line.substr (colon + 1);
        value.erase (0, value.find_first_not_of (' '));
        request.headers.emplace_back (name, value);
    }

    return request;
}

//==============================================================================
struct ReplyCase
{
    const char* name;
    int status;
    std::string body;
    bool offered;
};

void PrintTo (const ReplyCase& replyCase, std::ostream* stream) { *stream << replyCase.name; }

class UpdateReply : public testing::TestWithParam<ReplyCase>
{
};

TEST_P (UpdateReply, offersTheDownloadOnlyForABodyOfExactlyTrue)
{
    const auto& replyCase = GetParam();
    TestUpdateService service (replyCase.status, replyCase.body);
    Offers offers;

    UpdateNotice notice (service.host(), "marlune", version, offers.recorder(), noTimeLimits);
    service.waitFor ("request"); // so a refusal below is the reply's doing
    finishAsking (notice);

    std::vector<juce::String> expected;
    if (replyCase.offered)
        expected.push_back ("https://" + service.host() + "/installers/" + installerFolder + "marlune");

    EXPECT_EQ (offers.pages, expected);
}

const ReplyCase replyCases[] = {
    { "exactlyTrue", 200, "true", true },
    { "trueThenZeroAndMore", 200, "true\0junk"s, true },
    { "trueThenZeroAndALongTail", 200, "true\0"s + std::string (20000, 'x'), true },
    { "trueWithErrorStatus", 500, "true", true },
    { "trueWithNotFound", 404, "true", true },
    { "trueWithCrLf", 200, "true\r\n", false },
    { "trueWithLineFeed", 200, "true\n", false },
    { "leadingSpace", 200, " true", false },
    { "capitals", 200, "TRUE", false },
    { "capitalInitial", 200, "True", false },
    { "longerWord", 200, "truer", false },
    { "prefixOnly", 200, "tru", false },
    { "zeroFirst", 200, "\0true"s, false },
    { "false", 200, "false", false },
    { "empty", 200, "", false },
    { "trueFollowedByALongTail", 200, "true" + std::string (20000, 'x'), false },
    { "errorPage", 500, "<html><body>Internal error</body></html>", false },
};

INSTANTIATE_TEST_SUITE_P (Replies, UpdateReply, testing::ValuesIn (replyCases),
                          [] (const testing::TestParamInfo<ReplyCase>& row) { return std::string (row.param.name); });

//==============================================================================
struct ProductCase
{
    const char* code;
    std::string body;             // written out by hand, byte for byte
    const char* contentLength;    // counted by hand
    const char* downloadCode;
};

void PrintTo (const ProductCase& productCase, std::ostream* stream) { *stream << productCase.code; }

class UpdateProduct : public testing::TestWithParam<ProductCase>
{
};

TEST_P (UpdateProduct, postsItsCodeAndVersionAsJsonAndOffersItsOwnDownloadPage)
{
    const auto& product = GetParam();
    TestUpdateService service (200, "true");
    Offers offers;

    UpdateNotice notice (service.host(), product.code, version, offers.recorder(), noTimeLimits);
    const auto request = parse (service.waitFor ("request"));
    finishAsking (notice);

    EXPECT_EQ (request.requestLine, "POST /installers/update/ HTTP/1.1");
    EXPECT_EQ (request.valuesOf ("host"), std::vector<std::string> { service.host().toStdString() });
    EXPECT_EQ (request.valuesOf ("content-type"), std::vector<std::string> { "application/json; charset=utf-8" });
    EXPECT_EQ (request.valuesOf ("content-length"), std::vector<std::string> { product.contentLength });
    EXPECT_EQ (request.body, product.body);

    EXPECT_EQ (offers.pages, std::vector<juce::String> { "https://" + service.host() + "/installers/" + installerFolder + product.downloadCode });
}

const ProductCase productCases[] = {
    { "marlune", "{\r\n  \"code\": \"marlune\",\r\n  \"version\": \"1.2.1\"\r\n}", "48", "marlune" },
    { "tarvik", "{\r\n  \"code\": \"tarvik\",\r\n  \"version\": \"1.2.1\"\r\n}", "47", "lumatarvik" },
    { "Tarvik", "{\r\n  \"code\": \"Tarvik\",\r\n  \"version\": \"1.2.1\"\r\n}", "47", "Tarvik" },
};

INSTANTIATE_TEST_SUITE_P (Products, UpdateProduct, testing::ValuesIn (productCases),
                          [] (const testing::TestParamInfo<ProductCase>& row) { return std::string (row.param.code); });

//==============================================================================
TEST (UpdateNoticeFailure, aServiceWithAnUntrustedCertificateIsNeverAsked)
{
    TestUpdateService service (200, "true", TestUpdateService::Certificate::untrusted);
    Offers offers;

    UpdateNotice notice (service.host(), "marlune", version, offers.recorder(), noTimeLimits);
    EXPECT_EQ (service.nextReport(), "no-request");
    finishAsking (notice);

    EXPECT_TRUE (offers.pages.empty());
}

TEST (UpdateNoticeFailure, noServiceMeansNoOffer)
{
    Offers offers;

    UpdateNotice notice ("127.0.0.1:" + juce::String (TestUpdateService::closedPort()), "marlune", version,
                         offers.recorder(), noTimeLimits);
    finishAsking (notice);

    EXPECT_TRUE (offers.pages.empty());
}

//==============================================================================
TEST (UpdateNoticeLifetime, theRequestRunsWhileTheCallerGoesOn)
{
    TestUpdateService service (200, "true", TestUpdateService::Certificate::trusted, TestUpdateService::Answer::whenReleased);
    std::vector<std::string> events;
    UpdateNotice::Offer offer = [&events] (const juce::URL&) { events.push_back ("offered"); };

    UpdateNotice notice (service.host(), "marlune", version, offer, noTimeLimits);
    events.push_back ("built");

    service.waitFor ("request");
    events.push_back ("request arrived");

    // The caller's messages keep flowing while the service holds the reply back.
    bool messageDelivered = false;
    juce::MessageManager::callAsync ([&] { messageDelivered = true; events.push_back ("message"); });
    while (! messageDelivered)
        runMessagesBriefly();

    service.release();
    events.push_back ("released");
    finishAsking (notice);

    EXPECT_EQ (events, (std::vector<std::string> { "built", "request arrived", "message", "released", "offered" }));
}

TEST (UpdateNoticeLifetime, destroyingTheNoticeAbandonsARequestTheServiceHoldsBack)
{
    TestUpdateService service (200, "true", TestUpdateService::Certificate::trusted, TestUpdateService::Answer::whenReleased);
    Offers offers;

    {
        UpdateNotice notice (service.host(), "marlune", version, offers.recorder(), noTimeLimits);
        service.waitFor ("request");
    } // with no time-out to wait for, only abandoning the request lets this return

    EXPECT_EQ (service.nextReport(), "closed");

    service.release();
    deliverPostedMessages();
    EXPECT_TRUE (offers.pages.empty());
}

TEST (UpdateNoticeLifetime, destroyingTheNoticeAtAnyMomentOfTheRequestIsSafe)
{
    TestUpdateService service (200, "true", TestUpdateService::Certificate::trusted, TestUpdateService::Answer::whenReleased);
    Offers offers;

    // Each notice goes at another point of its request: before it starts, while it connects,
    // during the handshake, while it waits for the reply.
    for (int i = 0; i < 30; ++i)
    {
        UpdateNotice notice (service.host(), "marlune", version, offers.recorder(), connectionEndsInAFewSeconds);

        for (int j = 0; j < i % 6; ++j)
            runMessagesBriefly();
    }

    service.release();
    deliverPostedMessages();
    EXPECT_TRUE (offers.pages.empty());
}

struct LimitCase
{
    const char* name;
    UpdateRequestLimits limits;
};

void PrintTo (const LimitCase& limitCase, std::ostream* stream) { *stream << limitCase.name; }

class UpdateLimit : public testing::TestWithParam<LimitCase>
{
};

TEST_P (UpdateLimit, aServiceThatNeverAnswersIsAbandoned)
{
    TestUpdateService service (200, "true", TestUpdateService::Certificate::trusted, TestUpdateService::Answer::whenReleased);
    Offers offers;

    UpdateNotice notice (service.host(), "marlune", version, offers.recorder(), GetParam().limits);
    service.waitFor ("request");
    finishAsking (notice); // returns only because a limit ended the request

    EXPECT_EQ (service.nextReport(), "closed");
    EXPECT_TRUE (offers.pages.empty());
}

const LimitCase limitCases[] = {
    { "stalledTransfer", { aFewSeconds, anHour } },
    { "wholeRequest", { anHour, aFewSeconds } },
};

INSTANTIATE_TEST_SUITE_P (Limits, UpdateLimit, testing::ValuesIn (limitCases),
                          [] (const testing::TestParamInfo<LimitCase>& row) { return std::string (row.param.name); });

//==============================================================================
// Networks that take a request and never answer it. Nothing the user does and no limit of the
// request may wait on them: each step must return while the network still holds the request.

/** What happened, in order, on the test's thread and on its referee's. */
class Events
{
public:
    void add (const std::string& event)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events.push_back (event);
    }

    std::vector<std::string> list()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return events;
    }

private:
    std::mutex mutex;
    std::vector<std::string> events;
};

/** Lets the network go after a bound, should the test's step still be waiting on it then, and
    writes down that it had to: a step that waits on the network then ends after that note
    instead of hanging the test. The bound is far beyond what a close takes, and well inside what
    a close that waited would meet first: the connection time-out (8 s here, 10 s for the window),
    or glibc's 5 s a try. */
class Referee
{
public:
    Referee (SilentNetwork& network, Events& events)
        : watching ([this, &network, &events]
                    {
                        std::unique_lock<std::mutex> lock (mutex);
                        if (! stopped.wait_for (lock, std::chrono::seconds (4), [this] { return done; }))
                        {
                            events.add ("the network had to let go");
                            network.release();
                        }
                    })
    {
    }

    ~Referee()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }

        stopped.notify_all();
        watching.join();
    }

private:
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    std::thread watching;
};

/** The plug-in's window on the desktop, as a host shows it. */
class EditorWindow : public juce::DocumentWindow
{
public:
    explicit EditorWindow (PluginAudioProcessor& processor)
        : juce::DocumentWindow ("Marlune", juce::Colours::black, juce::DocumentWindow::closeButton, true)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (processor.createEditorIfNeeded(), true);
        setTopLeftPosition (40, 60);
        setVisible (true);
    }

    void closeButtonPressed() override {}
};

enum class Step
{
    destroyTheNotice,
    closeTheWindow,
    reachTheTimeLimit
};

struct OfflineCase
{
    SilentNetwork::Kind network;
    Step step;
};

void PrintTo (const OfflineCase& row, std::ostream* stream) { *stream << SilentNetwork::nameOf (row.network); }

class OfflineUpdate : public testing::TestWithParam<OfflineCase>
{
};

TEST_P (OfflineUpdate, returnsWhileTheNetworkStillHoldsTheRequest)
{
    const auto& row = GetParam();
    SilentNetwork network (row.network);
    ASSERT_EQ (network.problem(), "");
    Events events;
    Offers offers;

    switch (row.step)
    {
        case Step::destroyTheNotice:
        {
            auto notice = std::make_unique<UpdateNotice> (network.host(), "marlune", version, offers.recorder(), connectionEndsInAFewSeconds);
            ASSERT_TRUE (network.waitUntilHolding());

            const Referee referee (network, events);
            notice.reset();
            events.add ("returned");
            break;
        }

        case Step::closeTheWindow:
        {
            TestFolders folders;
            PluginAudioProcessor processor;
            const UpdateNotice::ScopedServiceHost serviceHost (network.host());

            auto window = std::make_unique<EditorWindow> (processor);
            ASSERT_TRUE (messageloop::runUntil ([&] { return window->isShowing(); }, 3000));
            ASSERT_TRUE (network.waitUntilHolding());

            const Referee referee (network, events);
            window.reset();
            events.add ("returned");
            break;
        }

        case Step::reachTheTimeLimit:
        {
            // The whole request may take half a second; the message loop must go on past it.
            constexpr int limitMs = 500;
            UpdateNotice notice (network.host(), "marlune", version, offers.recorder(), { aFewSeconds, limitMs });
            ASSERT_TRUE (network.waitUntilHolding());

            const Referee referee (network, events);
            bool ticked = false;
            juce::Timer::callAfterDelay (3 * limitMs, [&ticked] { ticked = true; });
            ASSERT_TRUE (messageloop::runUntil ([&ticked] { return ticked; }, 6000));
            events.add ("returned");
            break;
        }
    }

    EXPECT_EQ (events.list(), std::vector<std::string> { "returned" });

    network.release();
    deliverPostedMessages();
    EXPECT_TRUE (offers.pages.empty());
}

using Kind = SilentNetwork::Kind;

const OfflineCase offlineCases[] = {
    { Kind::silentHandshake, Step::destroyTheNotice },
    { Kind::fullAcceptQueue, Step::destroyTheNotice },
    { Kind::silentNameServer, Step::destroyTheNotice },
    { Kind::silentHandshake, Step::closeTheWindow },
    { Kind::fullAcceptQueue, Step::closeTheWindow },
    { Kind::silentNameServer, Step::closeTheWindow },
    { Kind::silentHandshake, Step::reachTheTimeLimit },
    { Kind::fullAcceptQueue, Step::reachTheTimeLimit },
    { Kind::silentNameServer, Step::reachTheTimeLimit },
};

std::string offlineCaseName (const testing::TestParamInfo<OfflineCase>& row)
{
    static const char* const steps[] = { "destroyTheNotice", "closeTheWindow", "reachTheTimeLimit" };
    return std::string (steps[static_cast<int> (row.param.step)]) + "_" + SilentNetwork::nameOf (row.param.network);
}

INSTANTIATE_TEST_SUITE_P (Networks, OfflineUpdate, testing::ValuesIn (offlineCases), offlineCaseName);

/** Bounded (half a minute and then some): the longest connection time-out of these tests is
    8 s, and a request the network lets go of ends at once. */
bool waitUntilNoRequestIsUnderWay()
{
    return messageloop::runUntil ([] { return UpdateNotice::requestsUnderWay() == 0; }, 3000);
}

/** The threads of this process, by id. The kernel's listing may pass over a thread while
    another one ends, so it is taken again until two listings agree (bounded). */
std::set<pid_t> threadsOfThisProcess()
{
    const auto listing = []
    {
        std::set<pid_t> threads;

        if (auto* folder = opendir ("/proc/self/task"))
        {
            while (const auto* entry = readdir (folder))
                if (const auto thread = std::atoi (entry->d_name); thread > 0)
                    threads.insert (static_cast<pid_t> (thread));

            closedir (folder);
        }

        return threads;
    };

    auto threads = listing();

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto again = listing();

        if (again == threads)
            break;

        threads = std::move (again);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return threads;
}

/** Whether a thread of this process still exists: a signal 0 checks without sending. */
bool threadExists (pid_t thread)
{
    return syscall (SYS_tgkill, getpid(), thread, 0) == 0 || errno != ESRCH;
}

/** CPU time a thread of this process has used: its own CPU clock, as pthread_getcpuclockid makes it. */
double cpuSecondsOf (pid_t thread)
{
    constexpr clockid_t perThreadSchedulerClock = 6;
    const auto clock = static_cast<clockid_t> ((~static_cast<unsigned> (thread) << 3) | perThreadSchedulerClock);
    timespec used {};
    return clock_gettime (clock, &used) == 0 ? static_cast<double> (used.tv_sec) + used.tv_nsec * 1.0e-9 : -1.0;
}

/** Whether a line of the thread's status ("SigBlk", "SigPnd") has the signal's bit set. */
bool statusHasSignal (pid_t thread, const char* line, int signal)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/task/" + juce::String (thread) + "/status").loadFileAsString());

    for (const auto& text : lines)
        if (text.startsWith (juce::String (line) + ":"))
            return (text.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() >> (signal - 1) & 1) != 0;

    return false;
}

TEST (OfflineUpdateRequests, windowsOpenedAgainAndAgainPileUpNoMoreThanTheBoundAndAllEnd)
{
    constexpr auto bound = UpdateNotice::maxRequestsUnderWay;
    SilentNetwork network (Kind::silentHandshake);
    ASSERT_EQ (network.problem(), "");
    Offers offers;

    // Abandoned requests of earlier tests end within their connection time-outs.
    ASSERT_TRUE (waitUntilNoRequestIsUnderWay());

    // Windows that stay open while the network holds their requests: with no limit to end them,
    // each request is under way until the network lets go, so the bound is reached by the count
    // of windows alone.
    std::vector<std::unique_ptr<UpdateNotice>> openWindows;

    for (int opening = 1; opening <= bound; ++opening)
    {
        openWindows.push_back (std::make_unique<UpdateNotice> (network.host(), "marlune", version, offers.recorder(), noTimeLimits));
        EXPECT_TRUE (openWindows.back()->isAsking());
        EXPECT_EQ (UpdateNotice::requestsUnderWay(), opening);
        ASSERT_TRUE (network.waitUntilHolding());
    }

    // Meanwhile windows opened and closed again and again ask nothing and start no thread.
    for (int opening = 0; opening < 2 * bound; ++opening)
    {
        const auto threadsBefore = threadsOfThisProcess();
        UpdateNotice notice (network.host(), "marlune", version, offers.recorder(), noTimeLimits);
        EXPECT_FALSE (notice.isAsking());
        EXPECT_EQ (UpdateNotice::requestsUnderWay(), bound);
        const auto threadsAfter = threadsOfThisProcess();
        EXPECT_TRUE (std::includes (threadsBefore.begin(), threadsBefore.end(), threadsAfter.begin(), threadsAfter.end()));
        runMessagesBriefly();
    }

    EXPECT_EQ (network.takeHeldConnections(), 0);

    // Every request ends once the network lets go, and every thread with it.
    network.release();
    EXPECT_TRUE (waitUntilNoRequestIsUnderWay());
    for (const auto& window : openWindows)
        EXPECT_FALSE (window->isAsking());
    openWindows.clear();

    // Windows closed while the network holds their requests: each abandoned request lingers
    // until libcurl's connection time-out (1 s here) and counts until its threads have ended.
    SilentNetwork stillSilent (Kind::silentHandshake);
    ASSERT_EQ (stillSilent.problem(), "");
    const UpdateRequestLimits shortConnection { 1000, anHour };

    for (int opening = 0; opening < 3 * bound; ++opening)
    {
        const auto underWayBefore = UpdateNotice::requestsUnderWay();
        UpdateNotice notice (stillSilent.host(), "marlune", version, offers.recorder(), shortConnection);
        EXPECT_LE (UpdateNotice::requestsUnderWay(), bound);

        // Requests only end meanwhile, so one that found room must have asked.
        if (underWayBefore < bound)
        {
            EXPECT_TRUE (notice.isAsking()) << underWayBefore << " under way before";
        }

        if (notice.isAsking())
        {
            EXPECT_TRUE (stillSilent.waitUntilHolding());
        }
    }

    // Bounded: every thread ends on its own, within its connection time-out and then some.
    EXPECT_TRUE (waitUntilNoRequestIsUnderWay());

    // With the earlier requests gone, a new window asks again.
    UpdateNotice again (stillSilent.host(), "marlune", version, offers.recorder(), shortConnection);
    EXPECT_TRUE (again.isAsking());
    EXPECT_TRUE (stillSilent.waitUntilHolding());
    deliverPostedMessages();
    EXPECT_TRUE (offers.pages.empty());
}

//==============================================================================
// A host's signal that reaches a request thread: JUCE's wait for the network fails on it, and its
// connect loop would then retry at once until the request's limit.

pid_t thisThread() { return static_cast<pid_t> (syscall (SYS_gettid)); }

/** A host's handler that does nothing, installed without SA_RESTART as hosts do for SIGCHLD or a
    profiling timer: a wait it interrupts fails with EINTR. It notes where it ran. */
class HostSignalHandler
{
public:
    HostSignalHandler()
    {
        struct sigaction action {};
        action.sa_handler = handle;
        sigemptyset (&action.sa_mask);
        sigaction (SIGUSR1, &action, &previous);
    }

    ~HostSignalHandler() { sigaction (SIGUSR1, &previous, nullptr); }

    static constexpr int maxWatched = 16;
    static inline std::atomic<pid_t> watched[maxWatched] {};
    static inline std::atomic<int> ranOnWatched { 0 }, ranElsewhere { 0 };

private:
    static void handle (int)
    {
        const auto self = thisThread();

        for (const auto& thread : watched)
            if (thread.load() == self)
            {
                ++ranOnWatched;
                return;
            }

        ++ranElsewhere;
    }

    struct sigaction previous {};
};

class UpdateSignal : public testing::TestWithParam<Kind>
{
};

TEST_P (UpdateSignal, aSignalToTheProcessWhileTheNetworkHoldsTheRequestCostsItsThreadsNoTimeAndItEndsAsBefore)
{
    SilentNetwork network (GetParam());
    ASSERT_EQ (network.problem(), "");
    HostSignalHandler handler;
    Offers offers;

    ASSERT_TRUE (waitUntilNoRequestIsUnderWay());
    const auto before = threadsOfThisProcess();
    UpdateNotice notice (network.host(), "marlune", version, offers.recorder(), noTimeLimits);
    ASSERT_TRUE (network.waitUntilHolding());

    // The threads that came with the request; one of them waits in JUCE's network code.
    std::vector<pid_t> requestThreads;
    for (const auto thread : threadsOfThisProcess())
        if (before.count (thread) == 0)
            requestThreads.push_back (thread);

    ASSERT_FALSE (requestThreads.empty());
    ASSERT_LE (requestThreads.size(), static_cast<size_t> (HostSignalHandler::maxWatched));
    HostSignalHandler::ranOnWatched = 0;
    HostSignalHandler::ranElsewhere = 0;
    for (size_t i = 0; i < requestThreads.size(); ++i)
        HostSignalHandler::watched[i] = requestThreads[i];

    for (const auto thread : requestThreads)
        EXPECT_TRUE (statusHasSignal (thread, "SigBlk", SIGUSR1)) << "thread " << thread;

    std::vector<double> cpuBefore;
    for (const auto thread : requestThreads)
        cpuBefore.push_back (cpuSecondsOf (thread));

    // The test's own thread holds the signal back meanwhile, so that the kernel hands the
    // process's signals to any other thread that takes them; and each request thread is sent its
    // own, as the kernel may do when the host's threads are busy.
    sigset_t usr1, testThreadsMask;
    sigemptyset (&usr1);
    sigaddset (&usr1, SIGUSR1);
    pthread_sigmask (SIG_BLOCK, &usr1, &testThreadsMask);

    constexpr int rounds = 50;
    const auto start = std::chrono::steady_clock::now();

    for (int round = 0; round < rounds; ++round)
    {
        kill (getpid(), SIGUSR1);

        for (const auto thread : requestThreads)
            syscall (SYS_tgkill, getpid(), thread, SIGUSR1);

        // Time for a thread that a signal set spinning to show it.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    double cpuUsed = 0.0;
    for (size_t i = 0; i < requestThreads.size(); ++i)
    {
        EXPECT_GE (cpuBefore[i], 0.0);
        cpuUsed += cpuSecondsOf (requestThreads[i]) - cpuBefore[i];

        // The signal each was sent waits on it, never handled.
        EXPECT_TRUE (statusHasSignal (requestThreads[i], "SigPnd", SIGUSR1)) << "thread " << requestThreads[i];
    }

    // A thread blocked in a wait uses next to nothing; one retrying at once, most of a core.
    EXPECT_LT (cpuUsed, 0.05 * seconds) << requestThreads.size() << " request threads over " << seconds << " s";
    EXPECT_EQ (HostSignalHandler::ranOnWatched.load(), 0);

    // The process's signal, held back meanwhile, reaches the host's thread once it lets it in.
    pthread_sigmask (SIG_SETMASK, &testThreadsMask, nullptr);
    EXPECT_GE (HostSignalHandler::ranElsewhere.load(), 1);

    // The request ends as before once the network lets go, and its threads with it.
    network.release();
    EXPECT_TRUE (messageloop::runUntil ([&notice] { return ! notice.isAsking(); }, 3000));
    EXPECT_TRUE (waitUntilNoRequestIsUnderWay());
    EXPECT_TRUE (messageloop::runUntil ([&requestThreads] { return std::none_of (requestThreads.begin(), requestThreads.end(), threadExists); }, 3000));
    deliverPostedMessages();
    EXPECT_TRUE (offers.pages.empty());

    for (auto& thread : HostSignalHandler::watched)
        thread = 0;
}

INSTANTIATE_TEST_SUITE_P (Networks, UpdateSignal,
                          testing::Values (Kind::silentHandshake, Kind::fullAcceptQueue, Kind::silentNameServer),
                          [] (const testing::TestParamInfo<Kind>& row) { return std::string (SilentNetwork::nameOf (row.param)); });

//==============================================================================
/** A stand-in for the desktop's "xdg-open" that writes down every page it is asked to open. */
class BrowserStandIn
{
public:
    BrowserStandIn()
    {
        folder.createDirectory();
        const auto script = folder.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"" + opened().getFullPathName() + "\"\n", false, false, "\n");
        script.setExecutePermission (true);

        previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        setenv ("PATH", (folder.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    }

    ~BrowserStandIn()
    {
        setenv ("PATH", previousPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    /** The pages opened so far, once there are at least count of them (bounded wait). */
    juce::StringArray pagesOnceThereAre (int count) const
    {
        for (int i = 0; i < 3000 && pages().size() < count; ++i)
            runMessagesBriefly();

        return pages();
    }

private:
    juce::File opened() const { return folder.getChildFile ("opened.txt"); }

    juce::StringArray pages() const
    {
        juce::StringArray lines;
        lines.addLines (opened().loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    juce::File folder = juce::File::createTempFile ("browser");
    juce::String previousPath;
};

/** The box the notice showed once its request ended, if it is the only one. */
juce::AlertWindow* boxOnScreen (const UpdateNotice& notice)
{
    finishAsking (notice);

    auto* manager = juce::ModalComponentManager::getInstance();
    if (manager->getNumModalComponents() != 1)
        return nullptr;

    return dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (0));
}

/** The titles of the boxes on screen, topmost first. */
juce::StringArray boxTitles()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    juce::StringArray titles;

    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (i)))
            titles.add (box->getName());

    return titles;
}

void pressButton (juce::AlertWindow& box, const juce::String& text)
{
    auto* manager = juce::ModalComponentManager::getInstance();
    const auto boxesBefore = manager->getNumModalComponents();
    box.triggerButtonClick (text);

    while (manager->getNumModalComponents() >= boxesBefore)
        runMessagesBriefly();

    deliverPostedMessages(); // the box's callback
}

//==============================================================================
// A process that ends while its request is under way: a host quitting with the window open, or
// a program that makes the window only to read its size (tests/kestrowave/UpdateExitChild.cpp).
TEST (UpdateNoticeAtExit, aProcessEndingWhileTheServiceHoldsTheReplyEndsTheRequestFirst)
{
    TestUpdateService service (200, "true", TestUpdateService::Certificate::trusted, TestUpdateService::Answer::whenReleased);
    const juce::TemporaryFile go;

    ChildCommand child;
    ASSERT_TRUE (child.start ({ MARLUNE_UPDATE_EXIT_CHILD, service.host(), go.getFile().getFullPathName() }));

    // The child exits only once its request has reached the service, which never answers it.
    service.waitFor ("request");
    ASSERT_TRUE (go.getFile().create());

    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 0) << output;
    EXPECT_TRUE (output.contains ("requests under way after the exit handlers: 0\n")) << output;
    EXPECT_EQ (service.nextReport(), "closed");
}

TEST (UpdateBox, asksOkOrCancelAndOkOpensTheDownloadPage)
{
    BrowserStandIn browser;
    TestUpdateService service (200, "true");

    UpdateNotice first (service.host(), "marlune", version);
    auto* box = boxOnScreen (first);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "New plugin update");
    EXPECT_EQ (box->getDescription(), "New plugin update. Click Ok to download");
    EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ (box->getNumButtons(), 2);
    EXPECT_TRUE (box->isShowing());
    pressButton (*box, "Cancel");

    UpdateNotice second (service.host(), "tarvik", version);
    box = boxOnScreen (second);
    ASSERT_NE (box, nullptr);
    pressButton (*box, "OK");

    // Only OK opened a page; Cancel's would have come first.
    const auto base = "https://" + service.host() + "/installers/" + installerFolder;
    EXPECT_EQ (browser.pagesOnceThereAre (1), juce::StringArray { base + "lumatarvik" });
}

TEST (UpdateBox, outlivesTheNoticeThatShowedIt)
{
    BrowserStandIn browser;
    TestUpdateService service (200, "true");

    auto notice = std::make_unique<UpdateNotice> (service.host(), "marlune", version);
    auto* box = boxOnScreen (*notice);
    ASSERT_NE (box, nullptr);
    notice.reset();

    pressButton (*box, "OK");

    EXPECT_EQ (browser.pagesOnceThereAre (1),
               juce::StringArray { "https://" + service.host() + "/installers/" + installerFolder + "marlune" });
}

//==============================================================================
/** A processor over empty preset folders, and the menu bar's update service on 127.0.0.1. */
class MenuBarUpdate : public testing::Test
{
protected:
    void cancelEveryBox()
    {
        auto* manager = juce::ModalComponentManager::getInstance();
        while (auto* box = dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (0)))
            pressButton (*box, "Cancel");
    }

    void TearDown() override { cancelEveryBox(); }

    TestFolders folders;
    PluginAudioProcessor processor;
};

TEST_F (MenuBarUpdate, theBarIsBuiltAndTicksBeforeTheServiceAnswers)
{
    TestUpdateService service (200, "true", TestUpdateService::Certificate::trusted, TestUpdateService::Answer::whenReleased);
    const UpdateNotice::ScopedServiceHost serviceHost (service.host());
    std::vector<std::string> events;

    kestrowave::MenuComponent bar (*processor.menu);
    events.push_back ("built");
    EXPECT_EQ (bar.getBounds(), juce::Rectangle<int> (0, 0, 1163, 49));
    EXPECT_TRUE (bar.isTimerRunning());
    EXPECT_EQ (bar.getTimerInterval(), 100);

    const auto request = parse (service.waitFor ("request"));
    EXPECT_EQ (request.requestLine, "POST /installers/update/ HTTP/1.1");
    EXPECT_EQ (request.body, "{\r\n  \"code\": \"marlune\",\r\n  \"version\": \"1.2.1\"\r\n}");
    EXPECT_TRUE (boxTitles().isEmpty());

    service.release();
    events.push_back ("released");
    finishAsking (*bar.updateNotice);

    if (boxTitles() == juce::StringArray { "New plugin update" })
        events.push_back ("box");

    EXPECT_EQ (events, (std::vector<std::string> { "built", "released", "box" }));
}

TEST_F (MenuBarUpdate, closingTheWindowDuringTheRequestAbandonsIt)
{
    TestUpdateService service (200, "true", TestUpdateService::Certificate::trusted, TestUpdateService::Answer::whenReleased);
    const UpdateNotice::ScopedServiceHost serviceHost (service.host());

    auto bar = std::make_unique<kestrowave::MenuComponent> (*processor.menu);
    service.waitFor ("request");
    bar.reset();

    EXPECT_EQ (service.nextReport(), "closed");

    service.release();
    deliverPostedMessages();
    EXPECT_TRUE (boxTitles().isEmpty());
}

TEST_F (MenuBarUpdate, everyOpeningAsksAgainAndShowsABoxThatOutlivesIt)
{
    TestUpdateService service (200, "true");
    const UpdateNotice::ScopedServiceHost serviceHost (service.host());

    for (int opening = 1; opening <= 2; ++opening)
    {
        auto bar = std::make_unique<kestrowave::MenuComponent> (*processor.menu);
        service.waitFor ("request");
        finishAsking (*bar->updateNotice);
    }

    EXPECT_EQ (boxTitles(), (juce::StringArray { "New plugin update", "New plugin update" }));
}
} // namespace
