// The receive FIFO on its own: bytes in, bytes out, no port involved.

#include "serialfixture.h"

#include "utilities/bytefifo.h"

#include <QtTest>

namespace {

// A step of a script run against a FIFO and a plain byte array beside it:
// n > 0 appends n new bytes, n < 0 takes -n bytes, clear_step clears.
const int clear_step = 0;

// Runs the steps against fifo and model, comparing the two after each step.
// New bytes count up modulo 251, so that any reordering shows.
void run_steps(ByteFifo &fifo, QByteArray &model, const QList<int> &steps)
{
    // Runs on across steps and is not reset by a clear, so bytes appended later continue the
    // count.
    int next = 0;
    for (int s = 0; s < steps.size(); ++s) {
        const int step = steps.at(s);
        // Names the failing step in every message: the second step of {5, -2} reads "step 1 (-2)".
        const QByteArray where = "step " + QByteArray::number(s) + " (" + QByteArray::number(step) + ")";
        if (step == clear_step) {
            fifo.clear();
            model.clear();
        } else if (step > 0) {
            QByteArray chunk;
            // With 251 instead of 256, byte 256 has the value 5 and not 0, so data shifted by 256
            // places cannot pass for the right data.
            for (int i = 0; i < step; ++i)
                chunk.append(char(next++ % 251));
            fifo.append(chunk);
            model.append(chunk);
        } else {
            // Taken one byte at a time, so the FIFO may drop its consumed bytes in the middle of a
            // step. A script must not take more than it holds, since model.at(0) needs a byte to
            // be there.
            for (int i = 0; i < -step; ++i) {
                quint8 b = 0;
                // A failing QVERIFY2 returns from run_steps() alone, not from the test that called
                // it; callers therefore check currentTestFailed() afterwards.
                QVERIFY2(fifo.take(&b) == 0, where.constData());
                QVERIFY2(b == quint8(model.at(0)), where.constData());
                model.remove(0, 1);
            }
        }
        // Length, content and a short peek are compared separately, because each must leave out
        // consumed bytes that are still stored.
        QVERIFY2(fifo.length() == model.size(), where.constData());
        QVERIFY2(fifo.data() == model, where.constData());
        QVERIFY2(fifo.peek(16) == model.left(16), where.constData());
        // Consumed bytes are never kept once nothing is left, and never
        // beyond the threshold while they outnumber what is left.
        if (model.isEmpty())
            QVERIFY2(fifo.consumed() == 0, where.constData());
        else
            QVERIFY2(fifo.consumed() < ByteFifo::compact_threshold || fifo.consumed() < fifo.length(),
                     where.constData());
    }
}

// Appends and takes of varying sizes over many rounds, every third round
// taking everything; at the end, everything is taken.
QList<int> many_rounds()
{
    QList<int> steps;
    int held = 0;
    for (int round = 0; round < 60; ++round) {
        const int in = 37 * (round % 7 + 1);
        held += in;
        // Never more than is held, so the script stays valid. Round 0 puts in 37 and takes 37;
        // round 1 puts in 74 and takes 58, leaving 16; round 2 adds 111 and takes 87, leaving 40.
        const int out = round % 3 == 0 ? held : qMin(held, 29 * (round % 5 + 1));
        held -= out;
        steps << in;
        // A zero must not get into the script, where it would mean clear_step.
        if (out > 0)
            steps << -out;
    }
    // The last round puts in 148 and takes 145, so 3 bytes are left to take here. Callers rely on
    // the script ending with an empty FIFO.
    if (held > 0)
        steps << -held;
    return steps;
}

} // namespace

// Each test replays a script from its table through run_steps() and then checks the state it
// leaves behind.
class TestByteFifo : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void peek_does_not_take_data();
    void peek_does_not_take();
    void take_from_empty_data();
    void take_from_empty();
};

void TestByteFifo::steps_data()
{
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<int>("length");    // afterwards
    QTest::addColumn<int>("consumed");  // afterwards: taken bytes still stored

    const int t = ByteFifo::compact_threshold;
    QTest::newRow("nothing") << QList<int>{} << 0 << 0;
    QTest::newRow("one byte in and out") << QList<int>{1, -1} << 0 << 0;
    QTest::newRow("oldest first") << QList<int>{5, -2} << 3 << 2;
    QTest::newRow("appends keep their order") << QList<int>{3, 4, -5, 2, -1} << 3 << 6;
    // One byte short of the threshold: everything taken stays stored, although far fewer bytes are
    // left than were taken.
    QTest::newRow("below the threshold nothing is dropped") << QList<int>{300, -(t - 1)} << 300 - (t - 1) << t - 1;
    QTest::newRow("threshold reached with fewer left: dropped") << QList<int>{300, -t} << 300 - t << 0;
    // Reaching the threshold is not enough by itself: more bytes are left than were taken, so they
    // stay stored.
    QTest::newRow("threshold reached with more left: kept") << QList<int>{600, -t} << 600 - t << t;
    QTest::newRow("kept while more are left") << QList<int>{600, -299} << 301 << 299;
    // The drop comes at equality, 300 taken and 300 left; the row above stops one byte earlier, at
    // 299 against 301.
    QTest::newRow("dropped once as many are taken as left") << QList<int>{600, -300} << 300 << 0;
    // The drop at 300 taken resets the count, and the 10 bytes taken after it are counted anew.
    QTest::newRow("taking on after a drop") << QList<int>{600, -310} << 290 << 10;
    // After the append 200 bytes are consumed and 200 left. The 56th byte of the last take brings
    // consumed to 256 with 144 left, which drops them; the other 44 takes count from zero.
    QTest::newRow("append between takes, dropped in the second")
        << QList<int>{300, -200, 100, -100} << 100 << 44;
    QTest::newRow("everything taken: storage emptied") << QList<int>{600, -600} << 0 << 0;
    QTest::newRow("appending after everything was taken") << QList<int>{40, -40, 7, -2} << 5 << 2;
    QTest::newRow("clear drops consumed and unconsumed bytes") << QList<int>{300, -100, clear_step} << 0 << 0;
    QTest::newRow("clear, then new bytes") << QList<int>{300, -100, clear_step, 4, -1} << 3 << 1;
    QTest::newRow("many rounds of appends and takes") << many_rounds() << 0 << 0;
    // The rounds end empty, so the count starts at zero: of 1000 bytes, 500 are dropped at
    // equality and the next 200 stay stored, with 300 left.
    QTest::newRow("many rounds, then a partial take")
        << many_rounds() + QList<int>{1000, -700} << 300 << 200;
}

void TestByteFifo::steps()
{
    QFETCH(QList<int>, steps);
    QFETCH(int, length);
    QFETCH(int, consumed);

    ByteFifo fifo;
    QByteArray model;
    run_steps(fifo, model, steps);
    // Without this return the comparisons below would run on a FIFO whose script broke off
    // halfway.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(fifo.length(), length);
    QCOMPARE(fifo.consumed(), consumed);
}

void TestByteFifo::peek_does_not_take_data()
{
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<int>("max_len");
    QTest::addColumn<QByteArray>("peeked");

    QTest::newRow("fewer than held") << QList<int>{5} << 2 << hx("00 01");
    QTest::newRow("exactly what is held") << QList<int>{5} << 5 << hx("00 01 02 03 04");
    QTest::newRow("more than held") << QList<int>{5} << 100 << hx("00 01 02 03 04");
    QTest::newRow("zero") << QList<int>{5} << 0 << QByteArray();
    QTest::newRow("negative") << QList<int>{5} << -1 << QByteArray();
    QTest::newRow("behind taken bytes") << QList<int>{5, -3} << 10 << hx("03 04");
    // The oldest byte left is number 256, and 256 modulo 251 is 5. With 344 bytes left the 256
    // taken are still stored, so peek must skip them.
    QTest::newRow("behind taken bytes still stored") << QList<int>{600, -256} << 3 << hx("05 06 07");
    // The same bytes are expected as above, but here only 44 are left, so the taken ones have been
    // dropped and the data moved.
    QTest::newRow("after a drop") << QList<int>{300, -256} << 3 << hx("05 06 07");
    QTest::newRow("empty") << QList<int>{4, -4} << 8 << QByteArray();
}

void TestByteFifo::peek_does_not_take()
{
    QFETCH(QList<int>, steps);
    QFETCH(int, max_len);
    QFETCH(QByteArray, peeked);

    ByteFifo fifo;
    QByteArray model;
    run_steps(fifo, model, steps);
    if (QTest::currentTestFailed())
        return;
    const qint32 consumed = fifo.consumed();
    QCOMPARE(fifo.peek(max_len), peeked);
    // Peeking a second time must give the same bytes, which it would not if the first peek had
    // moved the read position.
    QCOMPARE(fifo.peek(max_len), peeked);
    QCOMPARE(fifo.length(), model.size());
    QCOMPARE(fifo.data(), model);
    QCOMPARE(fifo.consumed(), consumed);
    // The emptied row has no next byte; in the others, take must still deliver the oldest one
    // after the peeks.
    if (!model.isEmpty()) {
        quint8 b = 0;
        QCOMPARE(fifo.take(&b), 0);
        QCOMPARE(b, quint8(model.at(0)));
    }
}

void TestByteFifo::take_from_empty_data()
{
    QTest::addColumn<QList<int>>("steps");

    QTest::newRow("never filled") << QList<int>{};
    QTest::newRow("everything taken") << QList<int>{3, -3};
    QTest::newRow("everything taken past a drop") << QList<int>{600, -600};
    QTest::newRow("cleared") << QList<int>{3, clear_step};
    // At the clear 256 taken bytes are still stored, as 344 are left, so the clear must reset a
    // nonzero consumed count.
    QTest::newRow("cleared with bytes taken") << QList<int>{600, -256, clear_step};
}

void TestByteFifo::take_from_empty()
{
    QFETCH(QList<int>, steps);

    ByteFifo fifo;
    QByteArray model;
    run_steps(fifo, model, steps);
    if (QTest::currentTestFailed())
        return;
    fifo.append(QByteArray());  // appending nothing changes nothing

    // A marker value: a failed take must return -1 and leave the caller's byte as it was.
    quint8 b = 0x5A;
    QCOMPARE(fifo.take(&b), -1);
    QCOMPARE(b, quint8(0x5A));
    QCOMPARE(fifo.take(&b), -1);
    QCOMPARE(b, quint8(0x5A));
    QCOMPARE(fifo.length(), 0);
    QVERIFY(fifo.data().isEmpty());
    QCOMPARE(fifo.consumed(), 0);

    // The next bytes in are the next ones out.
    fifo.append(hx("C1 C2"));
    // The failed takes must not have moved the read position, or C1 would be skipped.
    QCOMPARE(fifo.take(&b), 0);
    QCOMPARE(b, quint8(0xC1));
    QCOMPARE(fifo.data(), hx("C2"));
}

// Returns the result of qExec, which is nonzero when a test failed; main() counts that as one
// failed suite.
int run_bytefifo_tests(int argc, char **argv)
{
    TestByteFifo t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_bytefifo.moc"
