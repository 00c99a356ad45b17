#pragma once

#include "vision/Trace.h"
#include "vision/WhyNot.h"
#include "window/StageView.h"

#include <QImage>
#include <QPoint>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <opencv2/core.hpp>

class CVision;
class OutlineLayer;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTableWidget;

namespace platform {
class PictureWidget;
}

/**
 * The Stages window: what the last filter or finder did, step by step, from the engine's trace
 * (CVision::LastTrace). A strip of its stage pictures (a click shows one large, in a StageView
 * with its zoom), and every candidate the finder examined as a table sortable by any column,
 * numbers as numbers. Selecting a candidate outlines it on the picture, on the screen only, in
 * the Results window's layer: kept ones in magenta, dropped ones in orange. A dropped one's
 * setting is a button away ("Go to setting"). Ctrl+click on the picture asks "why not here?":
 * the line above the table says what came near the point, and the nearest candidates are
 * selected.
 *
 * The engine traces only while the window is shown: showing it turns tracing on, hiding or
 * closing it turns it off again. The main window gives it each command's trace (SetTrace).
 * Non-modal; UI thread only.
 */
class StagesWindow : public QWidget {
    Q_OBJECT
public:
    /** The colour a dropped candidate is outlined in; kept ones take results::OutlineColour(). */
    static QRgb DroppedColour() { return qRgb(255, 128, 0); }

    StagesWindow(CVision& engine, platform::PictureWidget& picture, OutlineLayer* outline, QWidget* parent = nullptr);

    /** Shows a trace taken on a region with this top-left corner (copied by the caller, with
     *  the engine held). The stage shown and the candidate selected stay where they still are. */
    void SetTrace(const trace::Trace& trace, cv::Point offset);
    const trace::Trace& CurrentTrace() const { return m_trace; }
    /** The candidate of a table row as it stands now (after sorting), or -1. */
    int CandidateOfRow(int row) const;
    /** The candidate selected, or -1. */
    int SelectedCandidate() const;
    void SelectCandidate(int candidate);
    /** The stage shown large (its index in the trace), or -1. */
    int CurrentStage() const { return m_stage; }
    void ShowStage(int index);
    StageView* View() { return m_view; }
    /** "Why not here?" at a point of the picture area. */
    void WhyNotAt(const QPoint& point);
    const trace::WhyNot& LastWhyNot() const { return m_whyNot; }
    /** Draws a candidate's outline into a B, G, R, A layer of the picture area: a circle where
     *  the finder draws it (a cross on a centre without a radius), a polygon, a segment; 3 pixels
     *  wide, magenta when kept, DroppedColour() when dropped. */
    static void DrawCandidate(cv::Mat& layer, const trace::Candidate& candidate);

signals:
    /** The user asked to see that setting (its settings-file name). */
    void settingRequested(const QString& name);

public slots:
    void BtnGoToSettingClick();
    void BtnZoomInClick();
    void BtnZoomOutClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void makeStageStrip();
    QHBoxLayout* makeStageView();
    QHBoxLayout* makeCandidateTable();
    void fillStages();
    void fillCandidates();
    void selectionChanged();
    void outline(const trace::Candidate& candidate);

    CVision& m_engine;
    platform::PictureWidget& m_picture;
    OutlineLayer* m_outline;
    QLabel* m_summary;
    QListWidget* m_stages;
    QLabel* m_zoomLabel;
    QLabel* m_readout;
    QScrollArea* m_scroll;
    StageView* m_view;
    QLabel* m_whyNotLine;
    QTableWidget* m_table;
    QLabel* m_candidateLine;
    QPushButton* m_goToSetting;
    trace::Trace m_trace;
    cv::Point m_offset;
    int m_stage = -1;
    // The last "why not here?" and its point (x < 0: none, or the user chose rows since), asked
    // again of every new trace; the setting "Go to setting" leads to.
    trace::WhyNot m_whyNot;
    QPoint m_whyNotPoint{-1, -1};
    QString m_setting;
};
