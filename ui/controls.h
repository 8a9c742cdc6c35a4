// Builders for the window's controls, so that every tab makes its headings, number fields and buttons the
// same way, and the conversions between Qt's strings and the engine's.
#pragma once

#include <QString>

#include <string>

class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace kelpie::ui {

inline QString q(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string s(const QString& q) {
    return q.toStdString();
}

template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// An italic heading, 15.75 points unless told.
QLabel* heading(const QString& text, QWidget* parent, double points = 15.75, bool bold = false);
QSpinBox* int_field(QWidget* parent, const char* name, int lo, int hi, int value);
QDoubleSpinBox* decimal_field(QWidget* parent, const char* name, double lo, double hi, double step,
                              int decimals, double value);
QPushButton* button(QWidget* parent, const char* name, const QString& caption);
// A button whose caption wraps onto two lines, as the analysis buttons of the Spectra column have it.
QPushButton* two_line_button(QWidget* parent, const char* name, const QString& caption);
// The reports line their values up with tabs after labels of about 25 characters: a fixed font with a tab
// stop every 8 characters, as on a terminal, puts them in one column.
void use_report_font(QPlainTextEdit* box);

} // namespace kelpie::ui
