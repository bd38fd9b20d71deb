// The chaos campaign at scale: whole jobs on the virtual clock against the
// emulated receiver, one per seed, each checked against the invariants of a
// job. Prints the seeds per second, the jobs by result and the violations by
// kind, with the first failing seed of each kind shrunk to a line that can be
// pasted into tests/chaos/regressions.
//
//   bench_chaos [SEEDS] [--from FIRST]   seeds FIRST .. FIRST+SEEDS-1 (10000 from 1)
//   bench_chaos --seed N [-v]            one seed: its case line and what it did
//   bench_chaos --case "LINE" [-v]       one case line (a seed's, or a regression's)
//   bench_chaos --regressions            every row of the regression table
//   bench_chaos --no-shrink              count only
//   bench_chaos --shrink-all             every failing seed shrunk, not only the first of each kind
//
// Exit code 1 when an invariant broke.

#include "campaign.h"

#include <QElapsedTimer>
#include <QMap>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

void print_outcome(const chaos::Case &c, const chaos::Outcome &o)
{
    std::printf("case: %s\n", qPrintable(c.text()));
    std::printf("result: %s %s, %.1f s on the virtual clock%s\n", qPrintable(o.result), qPrintable(o.reason),
                double(o.virtual_us) / 1e6, o.ambiguous ? qPrintable(QStringLiteral(", ambiguous: ") + o.why_ambiguous) : "");
    for (const QString &d : o.details)
        std::printf("  %s%s\n", d.startsWith(QLatin1String("excused ")) ? "" : "violation ", qPrintable(d));
}

} // namespace

int main(int argc, char **argv)
{
    // No application object: with no event dispatcher the waits of the
    // engine process no events, and a job on the virtual clock runs at the
    // speed of its polls alone.
    qint64 seeds = 10000;
    quint64 from = 1;
    bool shrink = true;
    bool verbose = false;
    bool shrink_all = false;
    QString one_case;
    bool regressions = false;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--from") && i + 1 < argc)
            from = QString::fromLocal8Bit(argv[++i]).toULongLong();
        else if (a == QLatin1String("--seed") && i + 1 < argc)
            one_case = chaos::case_of_seed(QString::fromLocal8Bit(argv[++i]).toULongLong()).text();
        else if (a == QLatin1String("--case") && i + 1 < argc)
            one_case = QString::fromLocal8Bit(argv[++i]);
        else if (a == QLatin1String("--regressions"))
            regressions = true;
        else if (a == QLatin1String("--no-shrink"))
            shrink = false;
        else if (a == QLatin1String("--shrink-all"))
            shrink_all = true;
        else if (a == QLatin1String("-v"))
            verbose = true;
        else if (!a.startsWith(QLatin1Char('-')) && a.toLongLong() > 0)
            seeds = a.toLongLong();
        else {
            std::fprintf(stderr, "usage: bench_chaos [SEEDS] [--from FIRST] [--seed N | --case LINE | --regressions] "
                                 "[--no-shrink] [-v]\n");
            return 64;
        }
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    if (!one_case.isEmpty()) {
        chaos::Case c;
        QString error;
        if (!chaos::Case::parse(one_case, &c, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 64;
        }
        const chaos::Outcome o = chaos::run_case(c, folder.path(), verbose);
        if (verbose)
            std::printf("%s", qPrintable(o.trace));
        print_outcome(c, o);
        return o.violations.isEmpty() ? 0 : 1;
    }

    if (regressions) {
        QList<chaos::Regression> rows;
        QString error;
        if (!chaos::read_regressions(QStringLiteral(A4471_CHAOS_REGRESSIONS), &rows, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        int broken = 0;
        for (const chaos::Regression &r : rows) {
            const chaos::Outcome o = chaos::run_case(r.c, folder.path());
            std::printf("%-28s %-8s %-18s %s\n", qPrintable(r.name), qPrintable(o.result), qPrintable(o.reason),
                        o.violations.isEmpty() ? "ok" : qPrintable(o.violations.join(QLatin1Char(','))));
            broken += o.violations.isEmpty() ? 0 : 1;
        }
        return broken == 0 ? 0 : 1;
    }

    QMap<QString, int> results;
    QMap<QString, int> violations;        // seeds that broke each kind
    QMap<QString, chaos::Case> first_of;  // the first seed of each kind
    int ambiguous = 0;
    QMap<QString, int> ambiguous_by;  // by the first words of the reason
    QMap<QString, int> excused;       // the invariants each kind of ambiguity excused, in seeds
    int failing = 0;
    QElapsedTimer timer;
    timer.start();
    for (quint64 seed = from; seed < from + quint64(seeds); ++seed) {
        const chaos::Case c = chaos::case_of_seed(seed);
        const chaos::Outcome o = chaos::run_case(c, folder.path());
        ++results[o.result];
        if (o.ambiguous) {
            ++ambiguous;
            const QString why = o.why_ambiguous.section(QLatin1Char(' '), 0, 2);
            ++ambiguous_by[why];
            for (const QString &kind : o.excused)
                ++excused[why + QStringLiteral(": ") + kind];
        }
        if (!o.violations.isEmpty())
            ++failing;
        for (const QString &v : o.violations) {
            ++violations[v];
            if (!first_of.contains(v))
                first_of.insert(v, c);
        }
        if (verbose && !o.violations.isEmpty())
            print_outcome(c, o);
        if (shrink_all && !o.violations.isEmpty()) {
            const chaos::Case small = chaos::shrink(c, o.violations.first(), folder.path());
            std::printf("shrunk: %s %s\n", qPrintable(o.violations.first()), qPrintable(small.text()));
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("seeds %llu..%llu: %lld jobs in %.1f s, %.1f seeds/s\n", (unsigned long long)from,
                (unsigned long long)(from + quint64(seeds) - 1), seeds, seconds, double(seeds) / seconds);
    std::printf("results:");
    for (auto it = results.cbegin(); it != results.cend(); ++it)
        std::printf(" %s %d", qPrintable(it.key()), it.value());
    std::printf("\nambiguous, judged but for what the ambiguity explains (no host could tell: a stray with the "
                "awaited answer's code, a device that judged early and said so late, two transmitters under one "
                "index): %d\n",
                ambiguous);
    for (auto it = ambiguous_by.cbegin(); it != ambiguous_by.cend(); ++it)
        std::printf("  %-32s %d\n", qPrintable(it.key() + QStringLiteral("...")), it.value());
    for (auto it = excused.cbegin(); it != excused.cend(); ++it)
        std::printf("  excused %-52s %d\n", qPrintable(it.key()), it.value());
    std::printf("seeds with a violation: %d\n", failing);
    for (auto it = violations.cbegin(); it != violations.cend(); ++it)
        std::printf("  %-32s %d\n", qPrintable(it.key()), it.value());
    if (shrink) {
        for (auto it = first_of.cbegin(); it != first_of.cend(); ++it) {
            int runs = 0;
            const chaos::Case small = chaos::shrink(it.value(), it.key(), folder.path(), &runs);
            std::printf("shrunk %s (seed %llu, %d runs):\n  %s %s\n", qPrintable(it.key()),
                        (unsigned long long)it.value().seed, runs, qPrintable(it.key()), qPrintable(small.text()));
        }
    }
    return failing == 0 ? 0 : 1;
}
