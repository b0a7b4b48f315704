/*
 * Draws one search result per row and tells the view how tall it is: icon at the left, then name,
 * folder and an optional note under each other, and the date at the right. paint, sizeHint,
 * nameLine and buttons compute positions from the same constants and edge helpers, so anything
 * placed over a row by the last two lines up with what is drawn. Row state such as selected or
 * renaming comes from model roles, and the sole state kept here is a cache of icons.
 */
#include "desktop/ResultDelegate.h"

#include "desktop/PanelStyle.h"
#include "desktop/ResultListModel.h"
#include "desktop/Symbols.h"
#include "model/FileItem.h"
#include "platform/HomePath.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kOuter = 6;   // outside the highlight
constexpr int kInnerX = 12; // inside it, left and right
constexpr int kInnerY = 6;  // above and below the content
// Belongs to the bottom of the row's rectangle: sizeHint adds it, while paint and buttons take it
// off before centring or filling.
constexpr int kGap = 2;     // between rows
constexpr int kIcon = 32;
constexpr int kSpacing = 12;  // between the icon, the texts and the date
constexpr int kDateSpace = 8; // extra room before the date
constexpr int kLineSpace = 2; // between the lines of text
constexpr int kNoteLines = 2;

FileItem itemOf(const QModelIndex &index)
{
    return index.data(ResultListModel::ItemRole).value<FileItem>();
}

QString folderOf(const FileItem &item)
{
    return HomePath::abbreviate(QFileInfo(item.url.path()).path());
}

QString oneLine(QString text)
{
    // A line break in a file name would make a second line.
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// An empty note counts as none. Callers rely on this test before they dereference the optional.
bool hasNote(const FileItem &item)
{
    return item.note && !item.note->isEmpty();
}

int textLeft(const QRect &row)
{
    // With these constants the texts begin 6 + 12 + 32 + 12 = 62 pixels from the row's left edge.
    return row.left() + kOuter + kInnerX + kIcon + kSpacing;
}

int contentRight(const QRect &row)
{
    // QRect::right() is the last pixel inside the rectangle, so this is too. Something of a given
    // width that ends here starts at this value minus the width plus 1.
    return row.right() - kOuter - kInnerX;
}

} // namespace

QRect ResultDelegate::nameLine(const QRect &row, const QFont &font)
{
    const int right = contentRight(row) - kSpacing - kDateSpace;
    // The same top, left edge and height as the name drawn by paint, provided the same font is
    // passed.
    return {textLeft(row), row.top() + kInnerY, right - textLeft(row), QFontMetrics(font).height()};
}

QRect ResultDelegate::buttons(const QRect &row, QSize size)
{
    const int height = row.height() - kGap;
    // In a row 560 wide starting at 0, the content ends at 541, so buttons 100 wide start at 442.
    return {contentRight(row) - size.width() + 1, row.top() + (height - size.height()) / 2, size.width(),
            size.height()};
}

// Lists the texts in the order paint draws them, before any shortening. The conditions for the
// name, note and date repeat those in paint and must change together with them.
QStringList ResultDelegate::texts(const QModelIndex &index)
{
    const FileItem item = itemOf(index);
    const bool renaming = index.data(ResultListModel::RenamingRole).toBool();
    const bool selected = index.data(ResultListModel::SelectedRole).toBool();
    QStringList shown;
    if (!renaming)
        shown << index.data(Qt::DisplayRole).toString();
    shown << folderOf(item);
    if (hasNote(item))
        shown << *item.note;
    const QString date = index.data(ResultListModel::DateRole).toString();
    if (!date.isEmpty() && (renaming || !selected))
        shown << date;
    return shown;
}

QIcon ResultDelegate::icon(const QString &path) const
{
    auto found = m_icons.find(path);
    // Each path is looked up once and its icon reused at later repaints. Entries are not refreshed
    // here, so a path keeps the first icon found for it.
    if (found == m_icons.end())
        found = m_icons.insert(path, Symbols::fileIcon(path));
    return *found;
}

void ResultDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const FileItem item = itemOf(index);
    const bool selected = index.data(ResultListModel::SelectedRole).toBool();
    const bool renaming = index.data(ResultListModel::RenamingRole).toBool();
    const QPalette &palette = option.palette;
    const QRect row = option.rect.adjusted(0, 0, 0, -kGap);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
        QColor fill = PanelStyle::accent(palette);
        fill.setAlphaF(0.2f);
        QPainterPath path;
        path.addRoundedRect(QRectF(row).adjusted(kOuter, 0, -kOuter, 0), 8, 8);
        painter->fillPath(path, fill);
    }

    const QRect iconRect(row.left() + kOuter + kInnerX, row.top() + (row.height() - kIcon) / 2, kIcon, kIcon);
    icon(item.url.path()).paint(painter, iconRect);

    // The date, or the room the row's buttons take.
    const QFont caption = PanelStyle::caption(option.font);
    const QFontMetrics captionMetrics(caption);
    int textRight = contentRight(row) - kSpacing - kDateSpace;
    const QString date = index.data(ResultListModel::DateRole).toString();
    // A selected row gives up its date for the buttons, except while it is being renamed.
    if (!date.isEmpty() && (renaming || !selected)) {
        const int width = captionMetrics.horizontalAdvance(date);
        const QRect dateRect(contentRight(row) - width + 1, row.top(), width, row.height());
        painter->setFont(caption);
        painter->setPen(PanelStyle::secondary(palette));
        painter->drawText(dateRect, Qt::AlignVCenter | Qt::AlignLeft, date);
        textRight -= width + kSpacing;
    }
    // In a very narrow list the date can use up all the room; the width then stops at 0 instead of
    // going negative.
    const int width = qMax(0, textRight - textLeft(row));

    int y = row.top() + kInnerY;
    const QFontMetrics nameMetrics(option.font);
    if (!renaming) {
        painter->setFont(option.font);
        painter->setPen(PanelStyle::primary(palette));
        // Shortening in the middle keeps the start of the name and its extension. The folder below
        // is shortened at the left, which keeps its innermost part.
        const QString name = nameMetrics.elidedText(oneLine(index.data().toString()), Qt::ElideMiddle, width);
        painter->drawText(QRect(textLeft(row), y, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    // Moves down even when the name is not drawn, so the folder and note keep their place during
    // renaming.
    y += nameMetrics.height() + kLineSpace;

    painter->setFont(caption);
    painter->setPen(PanelStyle::secondary(palette));
    painter->drawText(QRect(textLeft(row), y, width, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(folderOf(item), Qt::ElideLeft, width));
    y += captionMetrics.height() + kLineSpace;

    if (hasNote(item)) {
        painter->setPen(PanelStyle::accent(palette));
        // The height allows two lines; drawText clips what goes beyond the rectangle.
        const int height = kNoteLines * captionMetrics.lineSpacing();
        painter->drawText(QRect(textLeft(row), y, width, height), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                          *item.note);
    }
    painter->restore();
}

QSize ResultDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A row is as wide as the list.
    QRect row = option.rect;
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        row = QRect(QPoint(0, 0), view->viewport()->size());
    const FileItem item = itemOf(index);
    const QFontMetrics nameMetrics(option.font);
    const QFontMetrics captionMetrics(PanelStyle::caption(option.font));
    int text = nameMetrics.height() + kLineSpace + captionMetrics.height();
    if (hasNote(item)) {
        // The lower bound of 50 keeps the wrapping sensible while the view is still very narrow or
        // has no size.
        const int width = qMax(50, contentRight(row) - kSpacing - kDateSpace - textLeft(row));
        // The height of 10000 just gives the wrapped text free room to be measured; the limit of
        // two lines is applied below.
        const QRect wrapped = captionMetrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, *item.note);
        text += kLineSpace + qMin(wrapped.height(), kNoteLines * captionMetrics.lineSpacing());
    }
    // With a name line of 20 and a caption line of 16 and no note, the text takes 20 + 2 + 16 =
    // 38, more than the icon's 32, so the row is 6 + 38 + 6 + 2 = 52 high.
    return {row.width(), kInnerY + qMax(kIcon, text) + kInnerY + kGap};
}
