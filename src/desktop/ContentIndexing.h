#pragma once

#include <QByteArray>
#include <QLocale>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

// The content indexer, run in its keeping mode for as long as the
// application runs: a process of its own at idle priority, so that the
// full-text library, the document readers and their memory stay out of the
// application. Reads how far it has come from the lines it prints
// ("progress DONE TOTAL", "complete TOTAL"), and starts it again, after a
// pause, should it end.
class ContentIndexing : public QObject {
    Q_OBJECT
public:
    explicit ContentIndexing(QObject *parent = nullptr);
    ~ContentIndexing() override; // ends the indexer

    void start(const QString &program, const QStringList &arguments = {QStringLiteral("--keep")});

    // "Indexing contents: 12,345 of 80,000 files" while it works, in the
    // locale's digits and grouping; empty otherwise.
    QString progressText(const QLocale &locale = QLocale()) const;

signals:
    void progressChanged();

private:
    void readLines();

    QProcess m_process;
    QTimer m_restart;
    QByteArray m_pending;
    qint64 m_done = 0, m_total = 0;
    bool m_working = false;
    bool m_stopping = false;
};
