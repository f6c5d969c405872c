/*
 * Lays one line of text out in a QTextDocument and paints it, vertically centred, on a filled
 * band. SetText turns RTF and plain text alike into runs that CRtfReader writes into the document;
 * sizeHint and paintEvent both measure that document, so they go by one layout. Changing the text
 * or the band's colour only schedules a repaint.
 */
#include "CRichHeader.h"

#include "CRtfReader.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QTextOption>
#include <QtMath>

#include <algorithm>

namespace {

// Text for which the RTF chooses no colour.
const QColor kDefaultTextColor = Qt::black;

} // namespace

CRichHeader::CRichHeader(QWidget* parent)
    : QWidget(parent)
{
    setEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    QTextOption option = m_document.defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    m_document.setDefaultTextOption(option);
    m_document.setDocumentMargin(0);
    m_document.setUndoRedoEnabled(false);
    // The document does not follow the widget's font by itself; changeEvent passes on later
    // changes.
    m_document.setDefaultFont(font());
}

CRichHeader::~CRichHeader() = default;

void CRichHeader::SetText(const QString& text)
{
    m_strText = text;
    if (CRtfReader::IsRtf(text)) {
        CRtfReader::ToDocument(CRtfReader::Read(text), m_document);
    } else {
        // One run without a colour or size, so plain text takes the same way as RTF and shows in
        // the defaults.
        CRtfRun run;
        run.text = CRtfReader::OneLine(text);
        CRtfReader::ToDocument({run}, m_document);
    }
    updateGeometry();
    update();
}

QString CRichHeader::Text() const
{
    return m_strText;
}

void CRichHeader::SetBackgroundColor(const QColor& color)
{
    m_clrBackground = color;
    update();
}

QColor CRichHeader::BackgroundColor() const
{
    return m_clrBackground;
}

const QTextDocument& CRichHeader::Document() const
{
    return m_document;
}

QSize CRichHeader::sizeHint() const
{
    const QSizeF size = m_document.size();
    // Small RTF type does not make the band lower than a line in the widget's own font.
    const int height = std::max(qCeil(size.height()), fontMetrics().height());
    return QSize(qCeil(size.width()), height) + QSize(2 * kMargin, 2 * kMargin);
}

QSize CRichHeader::minimumSizeHint() const
{
    return QSize(2 * kMargin, sizeHint().height());
}

void CRichHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_clrBackground.isValid())
        painter.fillRect(rect(), m_clrBackground);

    const QRect area = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    painter.setClipRect(area);
    // With 20 px of room, a 14 px text starts 3 px down; a 26 px text starts at 0, not at -3.
    const int textHeight = qCeil(m_document.size().height());
    // Centred on the band; a line too high for it keeps its top in view.
    painter.translate(area.left(), area.top() + std::max(0, (area.height() - textHeight) / 2));

    QAbstractTextDocumentLayout::PaintContext context;
    // Set for every colour group, since the control is always disabled.
    context.palette.setColor(QPalette::Text, kDefaultTextColor);
    m_document.documentLayout()->draw(&painter, context);
}

void CRichHeader::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        m_document.setDefaultFont(font());
        updateGeometry();
    }
    QWidget::changeEvent(event);
}
