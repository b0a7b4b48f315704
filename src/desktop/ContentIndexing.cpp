/*
 * Keeps a helper process running and turns the lines it prints into a progress text. Output
 * collects in m_pending until a line is complete; readLines then updates the counts and m_working,
 * and progressChanged tells listeners to ask for progressText again. When the process ends, a
 * timer starts it anew, unless the destructor has set m_stopping.
 */
#include "desktop/ContentIndexing.h"

ContentIndexing::ContentIndexing(QObject *parent) : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ContentIndexing::readLines);
    m_restart.setSingleShot(true);
    // A pause of one minute, so a helper that ends at once is not restarted in a tight loop.
    m_restart.setInterval(60000);
    connect(&m_process, &QProcess::finished, this, [this] {
        if (m_stopping)
            return;
        if (m_working) {
            m_working = false;
            emit progressChanged();
        }
        m_restart.start();
    });
    connect(&m_restart, &QTimer::timeout, this, [this] { m_process.start(); });
}

ContentIndexing::~ContentIndexing()
{
    // Set first, because waitForFinished can emit finished, whose handler would otherwise report
    // progress and arm the restart.
    m_stopping = true;
    if (m_process.state() != QProcess::NotRunning) {
        // Its work is committed in small steps: ending it anywhere is safe.
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void ContentIndexing::start(const QString &program, const QStringList &arguments)
{
    // Program and arguments stay stored in m_process, so the restart timer can call start()
    // without them.
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.start();
}

QString ContentIndexing::progressText(const QLocale &locale) const
{
    if (!m_working)
        return {};
    return tr("Indexing contents: %1 of %2 files").arg(locale.toString(m_done), locale.toString(m_total));
}

void ContentIndexing::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    bool changed = false;
    // A read may end in mid-line: "progress 5 20\ncomp" sets 5 of 20 and leaves "comp" for the
    // next read.
    for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0;) {
        const QList<QByteArray> words = m_pending.left(end).split(' ');
        m_pending.remove(0, end + 1);
        if (words.size() == 3 && words[0] == "progress") {
            m_done = words[1].toLongLong();
            m_total = words[2].toLongLong();
            m_working = true;
            changed = true;
        } else if (words.size() == 2 && words[0] == "complete") {
            m_done = m_total = words[1].toLongLong();
            // A "complete" that follows no progress changes nothing on show, so it sends no
            // signal.
            changed = changed || m_working;
            m_working = false;
        }
    }
    // A line without its end is finished by the next read; nothing else is
    // kept from a stream that sends no line feeds.
    if (m_pending.size() > 4096)
        m_pending.clear();
    if (changed)
        emit progressChanged();
}
