#pragma once

#include <QColor>
#include <QString>
#include <QTextDocument>
#include <QWidget>

// The test dialog's header line: one line of read-only rich text on a
// coloured band. A text that begins with an RTF header is shown formatted,
// any other text as it is. The control is disabled, takes no focus and lets
// the mouse through, since the dialog is dragged by its body.
class CRichHeader : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMargin = 2;

    explicit CRichHeader(QWidget* parent = nullptr);
    ~CRichHeader() override;

    void SetText(const QString& text);
    // The text as set, RTF included.
    QString Text() const;
    void SetBackgroundColor(const QColor& color);
    QColor BackgroundColor() const;
    // What is shown, for a look at its formatting.
    const QTextDocument& Document() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_strText;
    QColor m_clrBackground = Qt::white;
    QTextDocument m_document;
};
