#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>

// A call posted to the event loop at most once at a time: posting again
// before it ran does nothing, so several reasons to act in one pass of the
// loop make one call. It runs in the context object's thread and not at all
// once the context is gone.
class PostedCall
{
public:
    PostedCall(QObject *context, std::function<void()> call) : m_context(context), m_call(std::move(call)) {}
    PostedCall(const PostedCall &) = delete;
    PostedCall &operator=(const PostedCall &) = delete;

    void post()
    {
        if (m_posted)
            return;
        m_posted = true;
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                m_posted = false;
                m_call();
            },
            Qt::QueuedConnection);
    }

private:
    QObject *m_context;
    std::function<void()> m_call;
    bool m_posted = false;
};
