#pragma once

// Helpers shared by the agent tests.

#include "platform/Cancellation.h"
#include "platform/FinderError.h"
#include "platform/PlatformError.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

// Waits for a coroutine in a nested event loop and returns its result or
// rethrows its failure (QCoro::waitFor of QCoro 0.8 never returns when the
// coroutine throws).
template <typename T>
T await(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto run = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    run();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// How an operation ended: "ok", "finder" or "sign-in" (with its message), "platform" or "cancelled".
struct Outcome {
    QString kind = QStringLiteral("ok");
    QString message;
};

// Runs `wait` (which waits for a coroutine with await()) and records how it ended.
template <typename F>
Outcome capture(F &&wait)
{
    try {
        wait();
        return {};
    } catch (const SignInRequired &e) {
        return {QStringLiteral("sign-in"), e.message};
    } catch (const FinderError &e) {
        return {QStringLiteral("finder"), e.message};
    } catch (const PlatformError &e) {
        return {QStringLiteral("platform"), e.description};
    } catch (const Cancelled &) {
        return {QStringLiteral("cancelled"), {}};
    }
}

// Points the configuration at `file` holding `info`.
inline void useInfo(const QString &file, const QJsonObject &info)
{
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(QJsonDocument(info).toJson());
    qputenv("ORVANE_INFO", file.toUtf8());
}
