#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** The stand-in update service (update_service.py) in a process of its own, on 127.0.0.1, with
    a certificate the test program trusts (or one nothing trusts). The test program must run
    under tests/support/with-trusted-test-service.sh. */
class TestUpdateService
{
public:
    enum class Certificate
    {
        trusted,
        untrusted
    };

    enum class Answer
    {
        atOnce,
        whenReleased
    };

    TestUpdateService (int status, const std::string& reply,
                       Certificate certificate = Certificate::trusted,
                       Answer answer = Answer::atOnce);
    ~TestUpdateService();

    TestUpdateService (const TestUpdateService&) = delete;
    TestUpdateService& operator= (const TestUpdateService&) = delete;

    /** "127.0.0.1:port", as the update notice takes it. */
    juce::String host() const { return "127.0.0.1:" + juce::String (port); }

    /** The service's next report ("request", "no-request", "closed", "answered") with its
        argument after a space; empty when the service said nothing more within a generous bound. */
    std::string nextReport();

    /** Reads reports up to the first of this kind and returns its argument (the request's bytes
        for "request"); fails the test when none comes. */
    std::string waitFor (const std::string& kind);

    /** Lets every waiting request, and every later one, have its answer. */
    void release();

    /** A port on 127.0.0.1 that nothing listens on. */
    static int closedPort();

private:
    int pid = -1;
    int commands = -1;   // the service's standard input
    int reports = -1;    // its standard output
    std::string pending;
    int port = 0;
};
