#pragma once
// The splash window of the start-up sequence.
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <memory>

#include "startup/startup_sequence.h"

namespace vt {

class TFormZastavka7 : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 384;
    static constexpr int kClientHeight = 133;
    static constexpr int kBarHeight = 21;
    static constexpr int kBevel = 2;

    explicit TFormZastavka7(QWidget* parent = nullptr);

    // Centres the window on the screen it is shown on.
    void CentreOnScreen();

    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
};

// The splash view over TFormZastavka7.
class QtSplashView : public SplashView {
  public:
    QtSplashView();
    ~QtSplashView() override;
    void Show(int maximum) override;
    void Step() override;
    void Caption(const std::string& text) override;
    void Close() override;

    TFormZastavka7* window() const { return window_.get(); }

  private:
    std::unique_ptr<TFormZastavka7> window_;
};

} // namespace vt
