// What window tests share: answering a modal dialog the way a person does, once it is up.
#pragma once
#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

// Answers the next modal dialog of kind D as soon as it is up (the loop turns until then); a
// dialog that never comes, or of another kind, is closed after the guard so that no test hangs.
template <class D>
void AnswerWhenShown(std::function<void(D&)> answer, int guardMs = 10000)
{
    auto* poll = new QTimer(QApplication::instance());
    auto* waited = new QElapsedTimer;
    waited->start();
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<D*>(modal);
        const bool late = waited->elapsed() > guardMs;
        if (dialog == nullptr && !late) return;
        poll->stop();
        poll->deleteLater();
        delete waited;
        if (dialog != nullptr) {
            answer(*dialog);
        } else if (modal != nullptr) {
            ADD_FAILURE() << "another dialog came up";
            modal->close();
        } else {
            ADD_FAILURE() << "no dialog came up";
        }
    });
    poll->start(0);
}
