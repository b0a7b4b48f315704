/*
 * Builds the four tabs of the settings window in the constructor, fills their widgets from what is
 * stored and connects them so that a change is written back straight away. The hot key and the
 * server address go through Settings, model and history values through AgentsEnv followed by a
 * restart of the agents server, and the folder list through ExcludedFolders, after which it is
 * read again. A FinderError from a write is caught in the handler and shown as text on the page.
 * Since all the pages exist before the user can act, a handler for one page may write to a label
 * on another, as restartServer does.
 */
#include "desktop/Preferences.h"

#include "libexec/LeftOutFolders.h"
#include "platform/AgentsEnv.h"
#include "platform/AgentsService.h"
#include "platform/Autostart.h"
#include "platform/ExcludedFolders.h"
#include "platform/FinderError.h"
#include "platform/HomePath.h"
#include "platform/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The provider names as they are stored. Their order must match the items added to the provider
// box in askingPage, because the stored name's position here is used as the box's index.
const QStringList kProviders{QStringLiteral("openai-compatible"), QStringLiteral("openai"),
                             QStringLiteral("anthropic")};

// Dimmed explanatory text. The colour is taken from the palette's placeholder role, so it suits
// light and dark themes. The label has no parent until a layout adopts it.
QLabel *note(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

// A red label that starts hidden and is meant to be filled through say(), which shows and hides it
// along with its text.
QLabel *problemLabel(const QString &name)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    label->setPalette(palette);
    label->hide();
    return label;
}

// An empty text hides the label, so calling this with an empty string is how an earlier problem is
// taken away after a success.
void say(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// A global key needs a modifier that typing does not use, or a function key.
bool usableAsHotKey(QKeyCombination key)
{
    // Shift is left out of the mask on purpose: Shift+A is ordinary typing and is refused, while
    // F5 alone and Ctrl+Shift+Space pass.
    const bool function = key.key() >= Qt::Key_F1 && key.key() <= Qt::Key_F35;
    const auto modifiers = key.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return function || modifiers != Qt::NoModifier;
}

} // namespace

QKeyCombination Preferences::defaultHotKey()
{
    return QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_Space);
}

QKeyCombination Preferences::hotKey()
{
    const QKeySequence stored(Settings::value(QLatin1String(Settings::hotKey)).toString(), QKeySequence::PortableText);
    // The count is tested first because stored[0] needs at least one combination. Nothing stored
    // gives a count of 0, and a sequence such as "Ctrl+K, Ctrl+C" gives 2; both fall back to the
    // default, as does a key that would be taken from typing.
    if (stored.count() != 1 || stored[0].key() == Qt::Key_unknown || !usableAsHotKey(stored[0]))
        return defaultHotKey();
    return stored[0];
}

Preferences::Preferences(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("OrvanePreferences"));
    setWindowTitle(tr("Orvane Preferences"));
    // Closing merely hides the window, so the object and its widgets stay valid and it can be
    // shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);

    m_tabs = new QTabWidget;
    // The tabs must be added in the order of the Page enum, since showPage uses the enum's value
    // as the tab index.
    m_tabs->addTab(generalPage(), tr("General"));
    m_tabs->addTab(askingPage(), tr("Asking"));
    m_tabs->addTab(foldersPage(), tr("Folders"));
    m_tabs->addTab(historyPage(), tr("History"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    resize(560, 460);
}

void Preferences::showPage(Page page)
{
    m_tabs->setCurrentIndex(int(page));
}

QWidget *Preferences::generalPage()
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);

    m_hotKey = new QKeySequenceEdit(QKeySequence(hotKey()));
    m_hotKey->setObjectName(QStringLiteral("hotKey"));
    m_hotKey->setToolTip(tr("Click, then press the keys that show and hide the panel."));
    // The first combination pressed is the key, at once: the editor itself
    // would wait for more.
    m_hotKey->installEventFilter(this);
    auto *reset = new QPushButton(tr("Default"));
    // Going back to the default takes the same path as a pressed key, so it is stored and
    // announced too.
    connect(reset, &QPushButton::clicked, this, [this] { recordHotKey(defaultHotKey()); });
    auto *keyRow = new QHBoxLayout;
    keyRow->addWidget(m_hotKey, 1);
    keyRow->addWidget(reset);
    form->addRow(tr("Show Orvane:"), keyRow);

    m_hotKeyRoute = note(QString());
    m_hotKeyRoute->setObjectName(QStringLiteral("hotKeyRoute"));
    form->addRow(QString(), m_hotKeyRoute);
    m_hotKeyProblem = problemLabel(QStringLiteral("hotKeyProblem"));
    form->addRow(QString(), m_hotKeyProblem);
    m_desktopShortcut = new QPushButton(tr("Add to the Desktop's Keyboard Shortcuts"));
    m_desktopShortcut->setObjectName(QStringLiteral("desktopShortcut"));
    m_desktopShortcut->hide();
    connect(m_desktopShortcut, &QPushButton::clicked, this, &Preferences::desktopShortcutRequested);
    form->addRow(QString(), m_desktopShortcut);

    m_autostart = new QCheckBox(tr("Start Orvane when I log in"));
    m_autostart->setObjectName(QStringLiteral("autostart"));
    // Set before the signal is connected, so that showing the present state does not write the
    // autostart entry again.
    m_autostart->setChecked(Autostart::enabled());
    connect(m_autostart, &QCheckBox::toggled, this, [this](bool on) {
        try {
            Autostart::setEnabled(on, QCoreApplication::applicationFilePath());
            say(m_generalProblem, QString());
        } catch (const FinderError &e) {
            say(m_generalProblem, e.message);
        }
    });
    form->addRow(QString(), m_autostart);
    m_generalProblem = problemLabel(QStringLiteral("generalProblem"));
    form->addRow(QString(), m_generalProblem);
    return page;
}

// Takes key presses away from the hot key editor before it handles them. Returning true ends the
// event there; a press that is not a bare modifier goes to recordHotKey, and other events and
// objects pass on to the base class.
bool Preferences::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_hotKey || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *press = static_cast<QKeyEvent *>(event);
    switch (press->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_unknown:
        return true; // a modifier alone is no key yet
    default:
        break;
    }
    // Keeps just the four real modifiers. Others, such as the flag that marks a key of the numeric
    // keypad, would otherwise become part of the stored combination.
    const auto modifiers =
            press->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    recordHotKey(QKeyCombination(modifiers, Qt::Key(press->key())));
    return true;
}

// Shows the key in the editor, then stores and announces it if it can serve as a global key. A
// refused key stays visible beside its explanation, but the stored key is unchanged and no signal
// is sent.
void Preferences::recordHotKey(QKeyCombination key)
{
    {
        // The editor's own change signals are held back while it is set from code; the inner block
        // ends this as soon as the text is in place.
        const QSignalBlocker blocker(m_hotKey);
        m_hotKey->setKeySequence(QKeySequence(key));
    }
    if (!usableAsHotKey(key)) {
        say(m_hotKeyProblem,
            tr("%1 would be taken from typing: add Ctrl, Alt or Super.")
                    .arg(QKeySequence(key).toString(QKeySequence::NativeText)));
        return;
    }
    say(m_hotKeyProblem, QString());
    // With the focus gone, further key presses no longer land in the editor and replace the key
    // just chosen.
    m_hotKey->clearFocus();
    // Stored before the signal, so that a listener calling hotKey() already gets the new key. The
    // portable form does not depend on the language or platform, and hotKey() parses the same
    // form; the native form is for messages.
    Settings::setValue(QLatin1String(Settings::hotKey), QKeySequence(key).toString(QKeySequence::PortableText));
    emit hotKeyChosen(key);
}

// Shares the problem label with recordHotKey, so whichever speaks last is what the user sees. An
// empty problem hides the label.
void Preferences::setHotKeyState(const QString &route, const QString &problem)
{
    m_hotKeyRoute->setText(route);
    say(m_hotKeyProblem, problem);
}

void Preferences::offerDesktopShortcut(bool offer)
{
    m_desktopShortcut->setVisible(offer);
}

QWidget *Preferences::askingPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    // An empty or absent address stands for the server on this computer; this one setting decides
    // which radio button starts checked.
    const QString server = Settings::value(QLatin1String(Settings::agentsServer)).toString();

    m_local = new QRadioButton(tr("The agents server on this computer, with this model:"));
    m_local->setObjectName(QStringLiteral("localServer"));
    layout->addWidget(m_local);
    auto *model = new QFormLayout;
    model->setContentsMargins(24, 0, 0, 0);
    const QHash<QString, QString> env = AgentsEnv::read();
    m_provider = new QComboBox;
    m_provider->setObjectName(QStringLiteral("provider"));
    m_provider->addItem(tr("OpenAI-compatible (Ollama, llama.cpp, vLLM, LM Studio)"), kProviders[0]);
    m_provider->addItem(tr("OpenAI"), kProviders[1]);
    m_provider->addItem(tr("Anthropic"), kProviders[2]);
    // indexOf gives -1 for a provider that is absent or unknown, and the maximum with 0 turns that
    // into the first entry.
    m_provider->setCurrentIndex(std::max(0, int(kProviders.indexOf(env.value(QLatin1String(AgentsEnv::provider))))));
    model->addRow(tr("Provider:"), m_provider);
    m_model = new QLineEdit(env.value(QLatin1String(AgentsEnv::model)));
    m_model->setObjectName(QStringLiteral("model"));
    m_model->setPlaceholderText(tr("such as qwen3:8b, gpt-5-mini or claude-haiku-4-5"));
    model->addRow(tr("Model:"), m_model);
    m_endpoint = new QLineEdit(env.value(QLatin1String(AgentsEnv::endpoint)));
    m_endpoint->setObjectName(QStringLiteral("endpoint"));
    model->addRow(tr("Endpoint:"), m_endpoint);
    m_apiKey = new QLineEdit(env.value(QLatin1String(AgentsEnv::apiKey)));
    m_apiKey->setObjectName(QStringLiteral("apiKey"));
    m_apiKey->setEchoMode(QLineEdit::Password);
    m_apiKey->setPlaceholderText(tr("not needed by most local model servers"));
    model->addRow(tr("API key:"), m_apiKey);
    layout->addLayout(model);
    layout->addWidget(note(tr("Kept in %1, readable only by you.").arg(HomePath::abbreviate(AgentsEnv::file()))));

    m_remote = new QRadioButton(tr("A server of my organisation (sign in on the first question):"));
    m_remote->setObjectName(QStringLiteral("remoteServer"));
    layout->addWidget(m_remote);
    m_serverUrl = new QLineEdit(server);
    m_serverUrl->setObjectName(QStringLiteral("serverUrl"));
    m_serverUrl->setPlaceholderText(QStringLiteral("https://agents.example.org"));
    auto *remote = new QHBoxLayout;
    remote->setContentsMargins(24, 0, 0, 0);
    remote->addWidget(m_serverUrl);
    layout->addLayout(remote);

    m_askingState = new QLabel;
    m_askingState->setObjectName(QStringLiteral("askingState"));
    m_askingState->setWordWrap(true);
    layout->addWidget(m_askingState);
    layout->addStretch();

    (server.isEmpty() ? m_local : m_remote)->setChecked(true);
    // Called by hand because the initial choice is made before the signals are connected, which
    // keeps the page from saving anything while it is being built.
    updateAskingFields();
    // Watching one button is enough: the two radio buttons exclude each other, so this one toggles
    // whichever is clicked. The fields are switched first, then the choice is saved.
    connect(m_local, &QRadioButton::toggled, this, [this] {
        updateAskingFields();
        saveServer();
    });
    // editingFinished comes on Return or when the field loses focus, so a half-typed address is
    // not judged at each keystroke.
    connect(m_serverUrl, &QLineEdit::editingFinished, this, &Preferences::saveServer);
    // activated is sent for a choice by the user and not for setCurrentIndex, so filling the box
    // from code saves nothing.
    connect(m_provider, &QComboBox::activated, this, &Preferences::saveModel);
    for (QLineEdit *field : {m_model, m_endpoint, m_apiKey})
        connect(field, &QLineEdit::editingFinished, this, &Preferences::saveModel);
    return page;
}

void Preferences::updateAskingFields()
{
    const bool local = m_local->isChecked();
    for (QWidget *field : std::initializer_list<QWidget *>{m_provider, m_model, m_endpoint, m_apiKey})
        field->setEnabled(local);
    m_serverUrl->setEnabled(!local);
}

// Stores the server choice and emits serverChanged just when the stored value really changes. The
// local server is expressed by removing the setting, a remote one by its checked address.
void Preferences::saveServer()
{
    if (m_local->isChecked()) {
        // Without this test, choosing the local server when no address is stored would still
        // announce a change.
        if (Settings::value(QLatin1String(Settings::agentsServer)).isValid()) {
            Settings::remove(QLatin1String(Settings::agentsServer));
            emit serverChanged();
        }
        m_askingState->clear();
        return;
    }
    const QString typed = m_serverUrl->text().trimmed();
    // Right after switching to the remote server the field may still be blank. That is no error
    // yet, and the stored setting stays as it was.
    if (typed.isEmpty())
        return;
    const QUrl url(typed, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        || url.host().isEmpty()) {
        m_askingState->setText(tr("%1 is not a server's address: it starts with https://.").arg(typed));
        return;
    }
    m_askingState->clear();
    // editingFinished also comes when the text was not altered. The comparison uses the parsed
    // form, the same one that is stored below.
    if (Settings::value(QLatin1String(Settings::agentsServer)).toString() == url.toString())
        return;
    Settings::setValue(QLatin1String(Settings::agentsServer), url.toString());
    emit serverChanged();
}

// Compares the four fields with the settings file and writes them if at least one differs. This
// matters because leaving a field also calls it, and a write leads to a restart of the server.
void Preferences::saveModel()
{
    const QHash<QString, QString> before = AgentsEnv::read();
    QHash<QString, QString> values{
            {QLatin1String(AgentsEnv::provider), m_provider->currentData().toString()},
            {QLatin1String(AgentsEnv::model), m_model->text().trimmed()},
            {QLatin1String(AgentsEnv::endpoint), m_endpoint->text().trimmed()},
            {QLatin1String(AgentsEnv::apiKey), m_apiKey->text().trimmed()},
    };
    bool changed = false;
    // A key absent from the file reads as a null string, which equals an empty one, so a blank
    // field for a setting never written does not count as a change.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        changed = changed || before.value(it.key()) != it.value();
    if (!changed)
        return;
    try {
        AgentsEnv::update(values);
    } catch (const FinderError &e) {
        m_askingState->setText(e.message);
        // Leaving here keeps the error on screen and the server running; restartServer would
        // overwrite the message.
        return;
    }
    restartServer();
}

// Reports to both the Asking and the History page, because saveModel and saveHistoryDays both end
// here and the user may be looking at either.
void Preferences::restartServer()
{
    m_askingState->setText(tr("Restarting the agents server…"));
    m_historyState->setText(m_askingState->text());
    QPointer<Preferences> self(this);
    // The service restarts for the settings it reads only at start; any
    // running server reads the model and history settings anew when they change.
    AgentsService::restart(this, [self](AgentsService::Restart) {
        // The restart finishes later, when the window may have been destroyed. The guarded pointer
        // is then null and the labels must not be touched.
        if (!self)
            return;
        const QString text = tr("Saved. The agents server uses the new settings.");
        self->m_askingState->setText(text);
        self->m_historyState->setText(text);
    });
}

QWidget *Preferences::foldersPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(tr("Leave these folders out of the name and content indexes:")));
    m_folders = new QListWidget;
    m_folders->setObjectName(QStringLiteral("excludedFolders"));
    m_folders->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(m_folders, 1);
    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(tr("Add…"));
    auto *remove = new QPushButton(tr("Remove"));
    remove->setObjectName(QStringLiteral("removeFolder"));
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    layout->addLayout(buttons);
    m_foldersProblem = problemLabel(QStringLiteral("foldersProblem"));
    layout->addWidget(m_foldersProblem);
    layout->addWidget(note(tr("Hidden files and folders (names that start with a dot) are always left out.")));
    layout->addWidget(note(tr("Leaving a folder out is about the indexes: a search asked to look inside it still "
                              "reads it.")));
    // Must follow the creation of m_foldersProblem, because readFolders reports ignored lines
    // through that label.
    showFolders(readFolders());

    connect(add, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, tr("Leave Out"), QDir::homePath());
        // A cancelled folder chooser returns an empty string.
        if (!folder.isEmpty())
            leaveOut({folder});
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // Removal is done by saving what is not selected. The path comes from the item's data,
        // since the visible text is abbreviated.
        QStringList kept;
        for (int i = 0; i < m_folders->count(); ++i) {
            if (!m_folders->item(i)->isSelected())
                kept << m_folders->item(i)->data(Qt::UserRole).toString();
        }
        saveFolders(kept);
    });
    return page;
}

// Besides returning the accepted folders, this replaces the text of the problem label, clearing it
// when no line was ignored. A message set before a call is therefore lost.
QStringList Preferences::readFolders()
{
    const LeftOutFolders::List list = LeftOutFolders::read(QDir::cleanPath(QDir::homePath()).toStdString(),
                                                           ExcludedFolders::file().toStdString());
    QStringList folders, problems;
    for (const std::string &folder : list.folders)
        folders << QString::fromStdString(folder);
    for (const LeftOutFolders::Ignored &line : list.ignored) {
        const QString text = QString::fromStdString(line.text);
        switch (line.problem) {
        case LeftOutFolders::Problem::NotAbsolute:
            // The line number is filled in first and the text last, so a percent sign followed by
            // a digit in a folder name is not mistaken for a placeholder.
            problems << tr("Line %1 of the list, \"%2\", is not a whole path and is ignored.").arg(line.line).arg(text);
            break;
        case LeftOutFolders::Problem::OutsideHome:
            problems << tr("Line %1 of the list, \"%2\", is outside your home folder, which alone is indexed, and is "
                           "ignored.")
                                .arg(line.line)
                                .arg(text);
            break;
        case LeftOutFolders::Problem::Link:
            problems << tr("Line %1 of the list, \"%2\", is a link, which the indexes never follow, and is ignored.")
                                .arg(line.line)
                                .arg(text);
            break;
        }
    }
    say(m_foldersProblem, problems.join(u'\n'));
    return folders;
}

void Preferences::showFolders(const QStringList &folders)
{
    m_folders->clear();
    for (const QString &folder : folders) {
        // Constructing the item with the list adds it and hands over ownership; clear() above
        // deletes the former items. The whole path is kept under UserRole for the Remove button.
        auto *item = new QListWidgetItem(HomePath::abbreviate(folder), m_folders);
        item->setData(Qt::UserRole, folder);
        item->setToolTip(folder);
    }
}

void Preferences::leaveOut(const QStringList &folders)
{
    // Only what the indexes would follow goes on the list.
    const QString home = QDir::cleanPath(QDir::homePath());
    // All or nothing: the first folder that fails a test shows its problem and returns before
    // anything is written, even if the others were fine.
    for (const QString &folder : folders) {
        const QString clean = QDir::cleanPath(folder);
        QString problem;
        // The slash matters in the second test: with the home /home/ab, the folder /home/abc would
        // pass a bare prefix test. Cleaning first resolves "..", so /home/ab/../x becomes /home/x
        // and is refused too.
        if (!QDir::isAbsolutePath(folder))
            problem = tr("Cannot leave out \"%1\": give the whole path of a folder.").arg(folder);
        else if (clean != home && !clean.startsWith(home + u'/'))
            problem = tr("%1 is outside your home folder, which alone is indexed.").arg(clean);
        else if (QFileInfo(clean).isSymLink())
            problem = tr("%1 is a link, which the indexes never follow: leave out the folder it leads to.")
                              .arg(HomePath::abbreviate(clean));
        if (!problem.isEmpty()) {
            say(m_foldersProblem, problem);
            return;
        }
    }
    // Starts from the list read afresh, not from the widget, so lines added to the file by other
    // means since the page was filled are taken along.
    saveFolders(readFolders() + folders);
}

void Preferences::saveFolders(QStringList folders)
{
    try {
        ExcludedFolders::write(folders);
    } catch (const FinderError &e) {
        say(m_foldersProblem, e.message);
        return;
    }
    // Reads back what was written, so that the widget and the listeners of the signal get the list
    // as the indexes accept it, not as it was requested. If the write failed, neither is touched.
    const QStringList written = readFolders();
    showFolders(written);
    emit excludedFoldersChanged(written);
}

QWidget *Preferences::historyPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Keep conversations for")));
    m_historyDays = new QSpinBox;
    m_historyDays->setObjectName(QStringLiteral("historyDays"));
    // The range comes before the value because a spin box clamps to its present range, by default
    // 0 to 99; a stored 365 would become 99. The minimum, 0, is the value shown as "ever".
    m_historyDays->setRange(0, 3650);
    m_historyDays->setSpecialValueText(tr("ever"));
    m_historyDays->setSuffix(tr(" days"));
    bool ok = false;
    const int days = AgentsEnv::read().value(QLatin1String(AgentsEnv::historyDays)).toInt(&ok);
    // Text that is missing, not a number or negative gives the default. 0 is kept, and more than
    // 3650 is clamped by the range.
    m_historyDays->setValue(ok && days >= 0 ? days : AgentsEnv::defaultHistoryDays);
    // Typing 120 then gives one change when the entry is finished, instead of changes for 1, 12
    // and 120, each of which would write the file and restart the server.
    m_historyDays->setKeyboardTracking(false);
    row->addWidget(m_historyDays);
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(note(tr("They hold what the agent read of your files. Older ones are deleted by the agents "
                              "server on this computer.")));
    auto *clear = new QPushButton(tr("Clear History…"));
    clear->setObjectName(QStringLiteral("clearHistory"));
    auto *clearRow = new QHBoxLayout;
    clearRow->addWidget(clear);
    clearRow->addStretch();
    layout->addLayout(clearRow);
    m_historyState = new QLabel;
    m_historyState->setObjectName(QStringLiteral("historyState"));
    m_historyState->setWordWrap(true);
    layout->addWidget(m_historyState);
    layout->addStretch();
    // Connected after the value is set, so that opening the window does not save and restart.
    connect(m_historyDays, &QSpinBox::valueChanged, this, &Preferences::saveHistoryDays);
    connect(clear, &QPushButton::clicked, this, &Preferences::clearHistoryRequested);
    return page;
}

void Preferences::saveHistoryDays()
{
    try {
        AgentsEnv::update({{QLatin1String(AgentsEnv::historyDays), QString::number(m_historyDays->value())}});
    } catch (const FinderError &e) {
        m_historyState->setText(e.message);
        return;
    }
    restartServer();
}
