#include "platform_qt/tool_tips.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QToolTip>
#include <QWidget>
#include <vector>

namespace platform {
namespace {

// The widest text a tip may hold on widget's screen: its width less the tip's margins (as
// QToolTip's label sets them) and a little room at the edges.
int TipTextWidth(const QWidget* widget) {
    const QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return 0;
    const QStyle* style = widget != nullptr ? widget->style() : nullptr;
    const int frame =
        style != nullptr ? style->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, widget)
                         : 0;
    constexpr int kEdgeRoom = 8;
    return screen->availableGeometry().width() - 2 * (1 + frame) - 2 * kEdgeRoom;
}

// Cuts the longest front of word that fits in width, at a character boundary; at least one
// character, so that a word always gets shorter.
QString TakeFittingFront(QString& word, const QFontMetrics& metrics, int width) {
    // No character is narrower than a pixel: no more than width of them can fit.
    std::vector<qsizetype> ends;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, word);
    for (qsizetype end = characters.toNextBoundary();
         end > 0 && end < word.size() && ends.size() <= static_cast<std::size_t>(width);
         end = characters.toNextBoundary())
        ends.push_back(end);
    qsizetype cut = ends.empty() ? word.size() : ends.front();
    std::size_t low = 0;
    std::size_t high = ends.size();
    while (low < high) {  // the last end whose front fits
        const std::size_t middle = (low + high) / 2;
        if (metrics.horizontalAdvance(word.left(ends[middle])) <= width) {
            cut = ends[middle];
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    QString front = word.left(cut);
    word.remove(0, cut);
    return front;
}

// Appends line to out, broken into lines that fit in width, each ended by separator.
void FitLine(const QString& line, QChar separator, const QFontMetrics& metrics, int width,
             QString& out) {
    QStringList fitted;
    QString current;
    bool started = false;
    for (QString word : line.split(' ')) {
        if (started) {
            const QString longer = current + ' ' + word;
            if (metrics.horizontalAdvance(longer) <= width) {
                current = longer;
                continue;
            }
            fitted << current;  // the blank becomes the break
        }
        while (metrics.horizontalAdvance(word) > width)
            fitted << TakeFittingFront(word, metrics, width);
        current = word;
        started = true;
    }
    fitted << current;
    out += fitted.join(separator);
}

bool BreaksLine(QChar c) { return c == '\n' || c == QChar::LineSeparator; }

}  // namespace

QString FitToolTipToScreen(const QString& text, const QWidget* widget) {
    const int width = TipTextWidth(widget);
    const QFontMetrics metrics(QToolTip::font());
    if (width <= 0 || text.isEmpty()) return text;
    QString fitted;
    qsizetype begin = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !BreaksLine(text[i])) continue;
        // A line ended by U+2028 is broken with it too: the tip then needs no other break.
        const QChar separator = i < text.size() ? text[i] : QChar('\n');
        FitLine(text.mid(begin, i - begin), separator, metrics, width, fitted);
        if (i < text.size()) fitted += text[i];
        begin = i + 1;
    }
    return fitted;
}

void ShowToolTip(const QPoint& globalPos, const QString& text, QWidget* widget,
                 const QRect& rect) {
    QToolTip::showText(globalPos, FitToolTipToScreen(text, widget), widget, rect);
}

bool ShowItemToolTip(const QHelpEvent& event, QAbstractItemView* view, const QModelIndex& index) {
    const QString tip = index.data(Qt::ToolTipRole).toString();
    if (view == nullptr || tip.isEmpty()) return false;
    ShowToolTip(event.globalPos(), tip, view->viewport(), view->visualRect(index));
    return true;
}

}  // namespace platform
