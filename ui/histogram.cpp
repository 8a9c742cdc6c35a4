/*
 * Turns a scan's counts of absolute amplitudes into a cumulative curve with
 * cumulative_histogram_curve and copies the curve into one line series. It shows the series in a
 * top-level window whose axes are fitted to the end of the curve. The counts are used only in the
 * constructor.
 */
#include "histogram.h"

#include "analysis/chart_series.h"
#include "analysis/histogram_curve.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QList>
#include <QPointF>
#include <QVBoxLayout>
#include <QValueAxis>

namespace kelpie::ui {

histogram::histogram(std::span<const std::int32_t> counts, double fraction, const QString& title,
                     QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName("histogram");
    setWindowTitle("histogram");
    // The window frees itself when closed; the caller keeps no pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);

    const chart_series curve = cumulative_histogram_curve(counts, fraction);
    auto* series = new QLineSeries;
    series->setObjectName("fastLine1");
    series->setColor(QColor(68, 102, 163));
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(curve.x.size()));
    // curve.x and curve.y are read with the same index, so curve.y must hold at least as many
    // values as curve.x.
    for (std::size_t i = 0; i < curve.x.size(); ++i)
        points.append(QPointF(curve.x[i], curve.y[i]));
    series->replace(points);

    auto* chart = new QChart;
    chart->legend()->hide();
    // A file of silent traces has no amplitudes to distribute: say so instead of drawing nothing.
    chart->setTitle(points.isEmpty() ? title + "<br>no amplitudes: every sample is zero" : title);
    chart->addSeries(series);
    auto* left = new QValueAxis;
    left->setTitleText("Cummulative Histogram (%)");
    left->setLabelFormat("%.2f");
    auto* bottom = new QValueAxis;
    bottom->setTitleText("Amplitude/Maximum Amplitude");
    chart->addAxis(left, Qt::AlignLeft);
    chart->addAxis(bottom, Qt::AlignBottom);
    series->attachAxis(left);
    series->attachAxis(bottom);
    // Ranges are set only when there are points, because back() on an empty vector is undefined.
    if (!points.isEmpty()) {
        bottom->setRange(0.0, curve.x.back());
        // The 1e-9 floor keeps the left axis range from collapsing to nothing when the last
        // cumulative value is zero. applyNiceNumbers then rounds the ends to values that suit the
        // ticks.
        left->setRange(0.0, std::max(curve.y.back(), 1e-9));
        left->applyNiceNumbers();
    }

    auto* view = new QChartView(chart, this);
    view->setObjectName("chart1");
    view->setRenderHint(QPainter::Antialiasing);
    view->setRubberBand(QChartView::RectangleRubberBand);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view);
    // The size is given in font units, so the window scales with the system font.
    resize(fontMetrics().averageCharWidth() * 112, fontMetrics().height() * 36);
}

} // namespace kelpie::ui
