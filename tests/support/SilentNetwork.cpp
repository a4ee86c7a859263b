#include "SilentNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace
{
const char* const lookedUpName = "update.marlune.test";
const char* const systemResolvConf = "/etc/resolv.conf";

// An unreadable link gives an empty path, which counts as no namespace of its own.
bool hasMountNamespaceOfItsOwn()
{
    const auto own = juce::File ("/proc/self/ns/mnt").getLinkedTarget();
    const auto machine = juce::File ("/proc/1/ns/mnt").getLinkedTarget();
    return own.getFullPathName().isNotEmpty() && own != machine;
}

bool readable (int fd, int timeoutMs)
{
    pollfd waiting { fd, POLLIN, 0 };
    // A timeout of 0 only checks without waiting; a timeout or an error gives false.
    return poll (&waiting, 1, timeoutMs) > 0 && (waiting.revents & POLLIN) != 0;
}

int remainingMs (double deadline)
{
    // Clamped at 0 so that a passed deadline makes poll return at once; a negative timeout would
    // make poll wait forever.
    return juce::jmax (0, static_cast<int> (deadline - juce::Time::getMillisecondCounterHiRes()));
}

/** The bytes of a reply saying that the name asked about does not exist; empty for a datagram
    that holds no whole question. */
std::vector<unsigned char> nameDoesNotExist (const unsigned char* query, size_t size)
{
    constexpr size_t headerSize = 12;
    size_t end = headerSize;

    while (end < size && query[end] != 0)
    {
        if ((query[end] & 0xc0) != 0)
            return {};  // a look-up never compresses its question
        end += 1 + query[end];
    }

    end += 1 + 4;  // the root label, then type and class
    if (size < headerSize || end > size)
        return {};

    // Only the header and question are copied; the question count in bytes 4 and 5 stays as the
    // query had it.
    std::vector<unsigned char> reply (query, query + end);
    reply[2] = static_cast<unsigned char> (0x80 | (query[2] & 0x79));  // a response, same opcode and recursion flag
    reply[3] = 0x80 | 3;                                                // recursion available; no such name
    std::fill (reply.begin() + 6, reply.begin() + headerSize, 0);       // no answers, authorities or extras
    return reply;
}
} // namespace

SilentNetwork::SilentNetwork (Kind networkKind, int servicePort) : kind (networkKind)
{
    switch (kind)
    {
        // A backlog of 64 lets handshakes queue up; fullAcceptQueue needs 0 so one connection
        // fills the queue.
        case Kind::silentHandshake: setUpService (64, servicePort); break;
        case Kind::fullAcceptQueue: setUpService (0, servicePort); break;
        case Kind::silentNameServer: setUpNameServer(); break;
    }
}

SilentNetwork::~SilentNetwork()
{
    release();

    // Set after release, so a thread started there first answers every held look-up and only then
    // sees the stop; it captures this, so it is joined before the members go.
    stopAnswering = true;
    if (answering.joinable())
        answering.join();

    if (nameServer >= 0)
        close (nameServer);

    // MNT_DETACH takes the mount away even while the file is still open.
    if (mounted)
        umount2 (systemResolvConf, MNT_DETACH);

    resolvConf.deleteFile();
}

const char* SilentNetwork::nameOf (Kind kind)
{
    switch (kind)
    {
        case Kind::silentHandshake: return "silentHandshake";
        case Kind::fullAcceptQueue: return "fullAcceptQueue";
        case Kind::silentNameServer: return "silentNameServer";
    }

    // Reached only for a value outside the enumeration.
    return "";
}

void SilentNetwork::setUpService (int backlog, int servicePort)
{
    // With port 0 the kernel picks a free port; getsockname reads it back for port and
    // serviceHost.
    listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (servicePort));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    if (listener < 0
        || bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || listen (listener, backlog) != 0
        || getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        failure = "no listening socket on 127.0.0.1: " + juce::String (std::strerror (errno));
        return;
    }

    port = ntohs (address.sin_port);
    serviceHost = "127.0.0.1:" + juce::String (port);

    if (kind != Kind::fullAcceptQueue)
        return;

    // A backlog of 0 holds one connection: with it never accepted, the kernel drops every later
    // connection request.
    const auto filler = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Kept even when socket failed, since release closes only non-negative descriptors.
    heldConnections.push_back (filler);

    // The listener turns readable once the filler's connection sits in the accept queue, so the
    // queue is known to be full.
    if (filler < 0 || connect (filler, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ! readable (listener, 5000))
        failure = "cannot fill the accept queue: " + juce::String (std::strerror (errno));
}

void SilentNetwork::setUpNameServer()
{
    // Without a namespace of its own the bind mount would replace /etc/resolv.conf for the whole
    // machine.
    if (! hasMountNamespaceOfItsOwn())
    {
        failure = "this process shares the machine's mount namespace: /etc/resolv.conf is left alone";
        return;
    }

    // A namespace made by unshare(2) still passes its mounts on to the machine's: not ours.
    if (mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        failure = "cannot keep this process's mounts to itself: " + juce::String (std::strerror (errno));
        return;
    }

    // When socket fails the loop never runs, serverAddress stays empty and the failure below is
    // recorded.
    nameServer = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    juce::String serverAddress;
    juce::Random random;

    // An address of 127/8 of our own: other tests may run a name server of theirs meanwhile.
    for (int attempt = 0; nameServer >= 0 && attempt < 100 && serverAddress.isEmpty(); ++attempt)
    {
        // Each of the last two bytes is drawn from 1 to 254; a failed bind, for example on an
        // address already in use, just tries another.
        const auto candidate = "127.77." + juce::String (random.nextInt ({ 1, 255 })) + "." + juce::String (random.nextInt ({ 1, 255 }));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons (53);
        inet_pton (AF_INET, candidate.toRawUTF8(), &address.sin_addr);

        if (bind (nameServer, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
            serverAddress = candidate;
    }

    if (serverAddress.isEmpty())
    {
        failure = "no name server socket on 127/8 port 53: " + juce::String (std::strerror (errno));
        return;
    }

    // glibc's defaults otherwise: five seconds a try, two tries.
    resolvConf = juce::File::createTempFile ("resolv.conf");
    // The bind mount is seen only inside this process's private mount namespace.
    if (! resolvConf.replaceWithText ("nameserver " + serverAddress + "\n", false, false, "\n")
        || mount (resolvConf.getFullPathName().toRawUTF8(), systemResolvConf, nullptr, MS_BIND, nullptr) != 0)
    {
        failure = "cannot put a resolv.conf of our own in place: " + juce::String (std::strerror (errno));
        return;
    }

    mounted = true;
    // This name can be resolved only by asking the server, which holds the look-up.
    serviceHost = juce::String (lookedUpName) + ":443";
}

bool SilentNetwork::waitUntilHolding (int timeoutMs)
{
    if (failure.isNotEmpty())
        return false;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    switch (kind)
    {
        case Kind::silentHandshake:
        {
            if (! readable (listener, remainingMs (deadline)))
                return false;

            // SOCK_CLOEXEC keeps held connections out of child processes.
            const auto connection = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return false;

            heldConnections.push_back (connection);
            // Holding starts once the client's first bytes arrive, proving it is now waiting for
            // an answer.
            return readable (connection, remainingMs (deadline));  // the client's hello, never answered
        }

        case Kind::fullAcceptQueue:
            // /proc is checked every 10 ms until a retransmitted SYN shows up or the deadline
            // passes.
            while (! someConnectionRequestIsDropped())
            {
                if (remainingMs (deadline) == 0)
                    return false;

                // poll with no descriptors serves as a 10 ms sleep.
                poll (nullptr, 0, 10);
            }
            return true;

        case Kind::silentNameServer:
        {
            // Taken off the socket, so that the next wait sees the next look-up.
            HeldLookUp lookUp;
            if (! readable (nameServer, remainingMs (deadline)) || ! takeLookUp (lookUp))
                return false;

            heldLookUps.push_back (std::move (lookUp));
            return true;
        }
    }

    // Reached only for a value outside the enumeration.
    return false;
}

bool SilentNetwork::someConnectionRequestIsDropped() const
{
    // A connection of this machine to our port still in SYN-SENT that has sent its SYN again: the
    // kernel dropped the first. It writes 127.0.0.1 in its own byte order, the port as four hex
    // digits, and counts the retransmissions in the seventh column.
    const auto target = "0100007F:" + juce::String::toHexString (port).toUpperCase().paddedLeft ('0', 4);

    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/net/tcp").loadFileAsString());

    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line.trim(), " ", {});
        constexpr auto synSent = "02";

        if (fields.size() > 6 && fields[2] == target && fields[3] == synSent && fields[6].getHexValue32() >= 1)
            return true;
    }

    return false;
}

int SilentNetwork::takeHeldConnections()
{
    int taken = 0;

    // Accepts without waiting and stops at the first empty queue; other kinds take nothing and
    // return 0.
    while (kind == Kind::silentHandshake && listener >= 0 && readable (listener, 0))
    {
        const auto connection = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            break;

        heldConnections.push_back (connection);
        ++taken;
    }

    return taken;
}

void SilentNetwork::release()
{
    for (auto connection : heldConnections)
        if (connection >= 0)
            close (connection);

    heldConnections.clear();

    if (listener >= 0)
    {
        close (listener);  // connection requests still to come are refused
        listener = -1;
    }

    // The joinable check keeps a second release from starting a second thread.
    if (nameServer >= 0 && ! answering.joinable())
        answering = std::thread ([this] { answerLookUps(); });
}

bool SilentNetwork::takeLookUp (HeldLookUp& lookUp) const
{
    // A longer datagram is cut to 512 bytes by recvfrom; nameDoesNotExist then answers nothing for
    // a question it cannot find whole.
    unsigned char query[512];
    sockaddr_in from {};
    socklen_t fromLength = sizeof (from);
    const auto got = recvfrom (nameServer, query, sizeof (query), 0, reinterpret_cast<sockaddr*> (&from), &fromLength);

    if (got <= 0)
        return false;

    lookUp.query.assign (query, query + got);
    const auto* fromBytes = reinterpret_cast<const unsigned char*> (&from);
    // The asker's address is kept as raw bytes so the reply can be sent back to it with sendto.
    lookUp.from.assign (fromBytes, fromBytes + fromLength);
    return true;
}

void SilentNetwork::answerLookUps()
{
    auto answer = [this] (const HeldLookUp& lookUp)
    {
        // An empty reply means no whole question was found, so nothing is sent.
        const auto reply = nameDoesNotExist (lookUp.query.data(), lookUp.query.size());
        if (! reply.empty())
            sendto (nameServer, reply.data(), reply.size(), 0,
                    reinterpret_cast<const sockaddr*> (lookUp.from.data()), static_cast<socklen_t> (lookUp.from.size()));
    };

    // Look-ups held before release are answered first, in the order they arrived.
    for (const auto& lookUp : heldLookUps)
        answer (lookUp);

    while (! stopAnswering)
    {
        HeldLookUp lookUp;
        // The 50 ms wait bounds how long the thread takes to notice stopAnswering.
        if (readable (nameServer, 50) && takeLookUp (lookUp))
            answer (lookUp);
    }
}
