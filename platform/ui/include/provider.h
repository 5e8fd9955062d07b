// The modal services of the layer (dialogs, message boxes, the document opener, the port probe)
// are providers: a host installs one that reaches its user or the system, a test installs a
// scripted one that answers from a queue and records every request. These templates hold the
// installed provider and the script, so that every service installs and scripts the same way.
#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace plat::ui {

// One process-wide provider of a service.
template <class Provider>
class ProviderSlot {
public:
    std::shared_ptr<Provider> Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_provider;
    }
    // The installed provider, else one `Fallback` made on first use that serves the whole process.
    template <class Fallback>
    std::shared_ptr<Provider> GetOr() const
    {
        if (auto installed = Get()) return installed;
        static const std::shared_ptr<Provider> fallback = std::make_shared<Fallback>();
        return fallback;
    }
    // Returns the previous one.
    std::shared_ptr<Provider> Set(std::shared_ptr<Provider> provider)
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_provider, std::move(provider));
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Provider> m_provider;
};

// Installs a provider for the life of a scope through the service's own setter.
template <class Provider, std::shared_ptr<Provider> (*Install)(std::shared_ptr<Provider>)>
class ScopedProvider {
public:
    explicit ScopedProvider(std::shared_ptr<Provider> provider) : m_previous(Install(std::move(provider))) {}
    ~ScopedProvider() { Install(std::move(m_previous)); }
    ScopedProvider(const ScopedProvider&) = delete;
    ScopedProvider& operator=(const ScopedProvider&) = delete;

private:
    std::shared_ptr<Provider> m_previous;
};

// The answers a test queued and the requests a scripted provider received.
template <class Request, class Answer>
class ScriptedAnswers {
public:
    void Queue(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(answer));
    }
    std::vector<Request> Requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

protected:
    // Records the request and takes the next queued answer; `fallback` when none is queued.
    Answer Next(const Request& request, Answer fallback)
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        if (m_answers.empty()) return fallback;
        Answer answer = std::move(m_answers.front());
        m_answers.pop_front();
        return answer;
    }

private:
    mutable std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::vector<Request> m_requests;
};

} // namespace plat::ui
