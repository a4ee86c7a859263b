#include "kestrowave_updateNotice.h"

#include <algorithm>
#include <cstring>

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

/** What InputStream::readString would make of the body: the bytes before the first zero. */
bool isPositiveReply (const char* body, size_t size)
{
    const auto* end = static_cast<const char*> (std::memchr (body, 0, size));
    const auto length = end != nullptr ? static_cast<size_t> (end - body) : size;
    return length == 4 && std::memcmp (body, "true", 4) == 0;
}
} // namespace

UpdateNotice::UpdateNotice (const juce::String& serviceHost,
                            const juce::String& productCode,
                            const juce::String& version,
                            Offer offerToMake,
                            UpdateRequestLimits limits)
    : offer (std::move (offerToMake))
{
    if (serviceHost.isEmpty())
        return;

    const auto root = "https://" + serviceHost;
    auto address = juce::URL (root + "/installers/update/").withPOSTData (requestBody (productCode, version));
    auto downloadPage = juce::URL (root + "/installers/" + installerPlatform + downloadCode (productCode));

    asking = true;
    startTimer (limits.requestTimeLimitMs);
    requestThread = std::thread ([this, address = std::move (address), downloadPage = std::move (downloadPage),
                                  timeout = limits.connectionTimeoutMs, self = juce::WeakReference<UpdateNotice> (this)]
                                 { ask (address, downloadPage, timeout, self); });
}

UpdateNotice::~UpdateNotice()
{
    stopTimer();
    abandonRequest();

    // The thread runs this library's code: it must be over before the library can be unloaded.
    if (requestThread.joinable())
        requestThread.join();
}

void UpdateNotice::ask (const juce::URL& address, const juce::URL& downloadPage, int connectionTimeoutMs,
                        juce::WeakReference<UpdateNotice> self)
{
    auto request = std::make_unique<juce::WebInputStream> (address, true);
    request->withExtraHeaders ("Content-Type: application/json; charset=utf-8")
           .withConnectionTimeout (connectionTimeoutMs)
           .withNumRedirectsToFollow (5);

    {
        const std::lock_guard<std::mutex> lock (requestLock);
        if (abandoned)
        {
            asking = false;
            return;
        }

        openRequest = request.get();
    }

    char reply[maxReplyBytes];
    int replySize = 0;

    // Any status counts: only the body decides.
    if (request->connect (nullptr) && ! request->isError())
        replySize = request->read (reply, static_cast<int> (sizeof (reply)));

    bool failed = false;
    {
        const std::lock_guard<std::mutex> lock (requestLock);
        failed = request->isError();
        openRequest = nullptr;
    }

    request.reset();

    // A body cut short by a failure is unknown, unless its end, a zero byte, already arrived.
    const auto size = static_cast<size_t> (std::max (replySize, 0));
    const auto complete = ! failed || std::memchr (reply, 0, size) != nullptr;

    if (complete && isPositiveReply (reply, size))
        juce::MessageManager::callAsync ([self, downloadPage]
                                         {
                                             // A window closed meanwhile no longer asks.
                                             if (auto* notice = self.get(); notice != nullptr && notice->offer != nullptr)
                                                 notice->offer (downloadPage);
                                         });

    asking = false;
}

void UpdateNotice::abandonRequest()
{
    const std::lock_guard<std::mutex> lock (requestLock);
    abandoned = true;

    // Closes the connection, which ends the blocking connect or read at the transfer's next step.
    if (openRequest != nullptr)
        openRequest->cancel();
}

void UpdateNotice::timerCallback()
{
    stopTimer();
    abandonRequest();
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
