// What a worker queue runs each item with: the handler object and its member function.
#pragma once

namespace Threading {

template <class Queue>
class CThreadRunner {
public:
    using Handler = typename Queue::HandlerType;
    using Item = typename Queue::ItemType;
    using Operation = void (Handler::*)(Item*);

    CThreadRunner(Handler* handler, Operation operation) : m_handler(handler), m_operation(operation) {}
    virtual ~CThreadRunner() = default;

    Handler* GetHandler() const { return m_handler; }
    Operation GetOperation() const { return m_operation; }

    // Carries the queue and its thread procedure to the new thread.
    class InvokeInfo {
    public:
        using Procedure = unsigned (Queue::*)();
        InvokeInfo(Queue* queue, Procedure procedure) : m_queue(queue), m_procedure(procedure) {}
        virtual ~InvokeInfo() = default;

        Queue* m_queue;
        Procedure m_procedure;
    };

    // The new thread's start routine: takes what the InvokeInfo carries, deletes it, and runs the
    // procedure, whose result becomes the thread's exit code.
    static unsigned StartRoutine(void* argument)
    {
        auto* info = static_cast<InvokeInfo*>(argument);
        Queue* queue = info->m_queue;
        const typename InvokeInfo::Procedure procedure = info->m_procedure;
        delete info;
        return (queue->*procedure)();
    }

private:
    Handler* m_handler;
    Operation m_operation;
};

} // namespace Threading
