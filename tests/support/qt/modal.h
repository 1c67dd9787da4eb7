#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

namespace test {

// Runs action; meanwhile, once a modal window of type W opens, hands it to look and closes it.
// False when none opened.
template <typename W>
bool WithModal(const std::function<void()>& action, const std::function<void(W*)>& look) {
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* modal = qobject_cast<W*>(QApplication::activeModalWidget());
        if (modal == nullptr || seen) return;
        seen = true;
        look(modal);
        modal->reject();
    });
    poll.start(10);
    action();
    return seen;
}

}  // namespace test
