/*
 * Builds the window's standard controls. Each builder creates its widget under the given parent
 * and names it through named(), so that findChild can find it by that name. It then applies the
 * range, step and value it is given.
 */
#include "controls.h"

#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

namespace kelpie::ui {

QLabel* heading(const QString& text, QWidget* parent, double points, bool bold) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(points);
    f.setItalic(true);
    f.setBold(bold);
    label->setFont(f);
    return label;
}

// The range is set before the value, so a value outside [lo, hi] is clamped into it. Acceleration
// speeds up stepping while an arrow is held.
QSpinBox* int_field(QWidget* parent, const char* name, int lo, int hi, int value) {
    auto* box = named(new QSpinBox(parent), name);
    box->setRange(lo, hi);
    box->setSingleStep(1);
    box->setValue(value);
    box->setAccelerated(true);
    return box;
}

QDoubleSpinBox* decimal_field(QWidget* parent, const char* name, double lo, double hi, double step,
                              int decimals, double value) {
    auto* box = named(new QDoubleSpinBox(parent), name);
    // QDoubleSpinBox rounds its range and value to the current number of decimals. Setting
    // decimals first keeps them from being rounded to the default two places.
    box->setDecimals(decimals);
    box->setRange(lo, hi);
    box->setSingleStep(step);
    box->setValue(value);
    return box;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
    return named(new QPushButton(caption, parent), name);
}

QPushButton* two_line_button(QWidget* parent, const char* name, const QString& caption) {
    QString text = caption;
    const int middle = static_cast<int>(text.size() / 2);
    // Finds the space nearest the middle of the caption, before or after it. For "Compute Single
    // Spectra" the middle is 11 and the space before it is at 7. The space after it is at 14,
    // which is 3 away against 4, so the cut is 14 and the result is "Compute Single" over
    // "Spectra".
    int cut = static_cast<int>(text.lastIndexOf(' ', middle));
    if (cut < 0 || (text.indexOf(' ', middle) >= 0 && text.indexOf(' ', middle) - middle < middle - cut))
        cut = static_cast<int>(text.indexOf(' ', middle));
    auto* b = button(parent, name, caption);
    // When the caption has no space, cut stays at -1 and the caption keeps one line. A cut at 0,
    // from a leading space, is also left unsplit.
    if (cut > 0)
        b->setText(text.left(cut).trimmed() + '\n' + text.mid(cut + 1).trimmed());
    b->setToolTip(caption);
    return b;
}

void use_report_font(QPlainTextEdit* box) {
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The tab stop is eight space widths; in the fixed font that equals eight characters.
    box->setTabStopDistance(QFontMetricsF(box->font()).horizontalAdvance(' ') * 8);
}

} // namespace kelpie::ui
