#include "ModelTestSupport.h"
#include "support/FakeDesktopServices.h"

#include "model/FinderModel.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

// The approval cards and the coroutines that wait for their answers.
class ConfirmationsTest : public QObject {
    Q_OBJECT

    FakeDesktopServices desktop;
    std::unique_ptr<FinderModel> model;

private slots:
    void init() { model = std::make_unique<FinderModel>(desktop); }
    void cleanup() { model.reset(); }

    void cardsAreAnsweredOldestFirst()
    {
        model->answerConfirmation(true); // no card: nothing happens
        QVERIFY(model->confirmations().isEmpty());

        QSignalSpy changed(model.get(), &FinderModel::confirmationsChanged);
        auto first = std::make_shared<std::optional<bool>>();
        auto second = std::make_shared<std::optional<bool>>();
        auto wait = [](FinderModel &m, QString title, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
            *out = co_await m.confirm(title, "detail");
        };
        wait(*model, "first", first);
        wait(*model, "second", second);
        QCOMPARE(model->confirmations().size(), 2);
        QVERIFY(model->confirmations()[0].id != model->confirmations()[1].id);

        // The waiting call goes on from the event loop, after the answer has
        // returned: never inside the click that answered.
        model->answerConfirmation(false);
        QVERIFY(!first->has_value());
        QTRY_COMPARE(*first, std::optional<bool>(false));
        QVERIFY(!second->has_value());
        QCOMPARE(model->confirmations().size(), 1);
        QCOMPARE(model->confirmations()[0].title, QString("second"));

        model->answerConfirmation(true);
        QTRY_COMPARE(*second, std::optional<bool>(true));
        QCOMPARE(changed.count(), 4); // each card in and out
    }
};

QTEST_GUILESS_MAIN(ConfirmationsTest)
#include "ConfirmationsTest.moc"
