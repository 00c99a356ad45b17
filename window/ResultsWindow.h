#pragma once

#include "platform/Dialogs.h"
#include "results/Results.h"

#include <QImage>
#include <QWidget>

#include <opencv2/core.hpp>

#include <functional>

class QLabel;
class QTableWidget;

/**
 * A see-through layer over the picture area that outlines one shape (results::DrawOutline).
 * It is the screen's alone: neither the working image, nor the display image that "Save Image"
 * writes, nor the window surface the engine draws into changes. Lets every mouse event through
 * to the picture below. Hidden while it outlines nothing.
 */
class OutlineLayer : public QWidget {
    Q_OBJECT
public:
    /** Covers the picture widget given, as its child. */
    explicit OutlineLayer(QWidget* picture);

    void Outline(const Detection& shape);
    /** Outlines whatever draw puts, opaque, into a cleared B, G, R, A layer of the area's size. */
    void Draw(const std::function<void(cv::Mat&)>& draw);
    void Clear();
    bool HasOutline() const { return !m_drawn.empty(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    cv::Mat m_layer;   // B, G, R, A, the picture area's size
    QImage m_image;    // over m_layer's pixels
    cv::Rect m_drawn;  // what holds the outline
};

/**
 * The Results window: the shapes the last finder drew as a table (kind, number, centre, radius,
 * corners or segment ends), sortable by any column, numbers as numbers. Selecting a row outlines
 * its shape on the picture until the results change or the window closes. "Export CSV..." and
 * "Export JSON..." write the table as the batch command's --csv and --json print it, replacing
 * the file whole or not at all. The window does not touch the engine: the main window gives it
 * the results. Non-modal; UI thread only.
 */
class ResultsWindow : public QWidget {
    Q_OBJECT
public:
    ResultsWindow(OutlineLayer* outline, QWidget* parent = nullptr);

    /** Shows these results; the selection and the outline go. */
    void SetResults(const results::Found& found);
    const results::Found& CurrentResults() const { return m_found; }
    /** The shape of a table row as it stands now (after sorting), or -1. */
    int ShapeOfRow(int row) const;

    platform::FileDialog CsvDialog{platform::FileDialogRequest::Mode::Save};
    platform::FileDialog JsonDialog{platform::FileDialogRequest::Mode::Save};

public slots:
    void BtnExportCsvClick();
    void BtnExportJsonClick();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void selectionChanged();
    /** Writes text to the file chosen in dialog; a message box says why when it could not. */
    void exportTo(platform::FileDialog& dialog, const std::string& text);

    OutlineLayer* m_outline;
    QLabel* m_summary;
    QTableWidget* m_table;
    results::Found m_found;
};
