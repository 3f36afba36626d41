// The command route alone: which table's handler runs, the enabling rules, the commands nothing
// answers, and a handler that runs out of memory.
#include "CommandRouter.h"
#include "CommandMap.h"

#include <QSignalSpy>
#include <QTest>

#include <new>

// QSignalSpy keeps each signal's arguments as QVariants, so the outcome has to be a declared
// metatype before value<CommandRouter::Outcome>() can read it back.
Q_DECLARE_METATYPE(CommandRouter::Outcome)

class CommandRouterTest : public QObject
{
    Q_OBJECT

private slots:
    void takesTheFirstEntry();
    void dropsDisabledAndUnhandled();
    void disabledEntryStopsTheRoute();
    void rulesAreAskedAtEveryCommand();
    void outOfMemoryAbandonsTheCommand();
    void emptyRouteAnswersNothing();
};

void CommandRouterTest::takesTheFirstEntry()
{
    QStringList calls;
    CommandMap view;
    CommandMap doc;
    CommandMap app;
    // Commands 1 and 2 each stand in two neighbouring tables and command 3 only in the last. A
    // search that went past the first match would put "doc 1" or "app 2" into the list.
    view.on(1, [&] { calls << "view 1"; });
    doc.on(1, [&] { calls << "doc 1"; }).on(2, [&] { calls << "doc 2"; });
    app.on(2, [&] { calls << "app 2"; }).on(3, [&] { calls << "app 3"; });
    CommandRouter router;
    // The route hands out plain pointers to local tables. They are declared before the router and
    // so destroyed after it.
    router.setRoute([&] { return std::vector<const CommandMap*>{&view, &doc, &app}; });
    QSignalSpy routed(&router, &CommandRouter::routed);

    QCOMPARE(router.route(1), CommandRouter::Outcome::Handled);
    QCOMPARE(router.route(2), CommandRouter::Outcome::Handled);
    QCOMPARE(router.route(3), CommandRouter::Outcome::Handled);
    QCOMPARE(calls, (QStringList{"view 1", "doc 2", "app 3"}));
    QCOMPARE(routed.size(), 3);
    // Each signal carries the command first and the outcome second, in the order of the calls:
    // routed[1] belongs to command 2.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(routed[i][0].toInt(), i + 1);
        QCOMPARE(routed[i][1].value<CommandRouter::Outcome>(), CommandRouter::Outcome::Handled);
    }
}

void CommandRouterTest::dropsDisabledAndUnhandled()
{
    int later = 0;
    CommandMap first;
    CommandMap second;
    // The third argument is the enabling rule. It refuses every time, so the handler's QFAIL goes
    // off only if the router runs the command regardless.
    first.on(
        5, [] { QFAIL("a disabled command ran"); }, [] { return false; });
    second.on(5, [&] { ++later; });
    CommandRouter router;
    router.setRoute([&] { return std::vector<const CommandMap*>{&first, &second}; });
    QSignalSpy routed(&router, &CommandRouter::routed);

    // The second table could run command 5, but the refusal in the first one is final, so `later`
    // stays 0.
    QCOMPARE(router.route(5), CommandRouter::Outcome::Disabled);
    QCOMPARE(later, 0);
    QVERIFY(!router.isEnabled(5));
    QCOMPARE(router.route(6), CommandRouter::Outcome::Unhandled);
    QVERIFY(!router.isEnabled(6));
    // Both refused commands are still signalled, one signal for each route() call. The isEnabled()
    // calls in between add none.
    QCOMPARE(routed.size(), 2);
    QCOMPARE(routed[0][1].value<CommandRouter::Outcome>(), CommandRouter::Outcome::Disabled);
    QCOMPARE(routed[1][1].value<CommandRouter::Outcome>(), CommandRouter::Outcome::Unhandled);
}

void CommandRouterTest::disabledEntryStopsTheRoute()
{
    // A table that only keeps a command disabled hides the handlers behind it.
    int behind = 0;
    CommandMap front;
    CommandMap back;
    front.disabled(7);
    // Command 8 is missing from the front table, so it must get through to this one; only command
    // 7 is held back.
    back.on(7, [&] { ++behind; }).on(8, [&] { ++behind; });
    CommandRouter router;
    router.setRoute([&] { return std::vector<const CommandMap*>{&front, &back}; });

    QCOMPARE(router.route(7), CommandRouter::Outcome::Disabled);
    QVERIFY(!router.isEnabled(7));
    QCOMPARE(behind, 0);
    QCOMPARE(router.route(8), CommandRouter::Outcome::Handled);
    QVERIFY(router.isEnabled(8));
    QCOMPARE(behind, 1);
}

void CommandRouterTest::rulesAreAskedAtEveryCommand()
{
    // The recent-file commands, say, are allowed once the list has entries.
    bool allowed = false;
    int ran = 0;
    CommandMap map;
    map.on(
        9, [&] { ++ran; }, [&] { return allowed; });
    std::vector<const CommandMap*> tables;
    CommandRouter router;
    // `tables` is captured by reference and copied at each request, so a table pushed later joins
    // the route without another setRoute().
    router.setRoute([&] { return tables; });

    QCOMPARE(router.route(9), CommandRouter::Outcome::Unhandled); // no table on the route yet
    tables.push_back(&map);
    QCOMPARE(router.route(9), CommandRouter::Outcome::Disabled);
    QVERIFY(!router.isEnabled(9));
    allowed = true;
    QVERIFY(router.isEnabled(9));
    QCOMPARE(router.route(9), CommandRouter::Outcome::Handled);
    QCOMPARE(ran, 1);
}

void CommandRouterTest::outOfMemoryAbandonsTheCommand()
{
    // A handler that runs out of memory is abandoned and reported; the next command runs.
    int reported = 0;
    int ran = 0;
    CommandMap map;
    map.on(4, [] { throw std::bad_alloc(); }).on(5, [&] { ++ran; });
    CommandRouter router;
    router.setRoute([&] { return std::vector<const CommandMap*>{&map}; });
    router.setOutOfMemoryHandler([&] { ++reported; });

    // The outcome stays Handled although the handler threw: it tells that an enabled entry took
    // the command, not that the work was finished.
    QCOMPARE(router.route(4), CommandRouter::Outcome::Handled);
    QCOMPARE(reported, 1);
    QCOMPARE(router.route(5), CommandRouter::Outcome::Handled);
    QCOMPARE(ran, 1);
    // Still one report, so the successful command 5 did not trigger the out-of-memory handler
    // again.
    QCOMPARE(reported, 1);
}

void CommandRouterTest::emptyRouteAnswersNothing()
{
    CommandRouter router;
    QCOMPARE(router.route(1), CommandRouter::Outcome::Unhandled); // no route set
    QVERIFY(!router.isEnabled(1));
    // A table not there yet (no view, no document) is passed over.
    CommandMap app;
    int ran = 0;
    app.on(1, [&] { ++ran; });
    // The null pointer comes first on purpose: the router has to step over it and still find
    // command 1 in the table behind it.
    router.setRoute([&] { return std::vector<const CommandMap*>{nullptr, &app}; });
    QCOMPARE(router.route(1), CommandRouter::Outcome::Handled);
    QCOMPARE(ran, 1);
}

QTEST_GUILESS_MAIN(CommandRouterTest)
#include "CommandRouterTest.moc"
