#pragma once
// The news window: per service pack, the dated news entries of NewsTable.
#include <QDialog>
#include <QStringList>

class QPlainTextEdit;
class QTabBar;

namespace vt {

class TFormUpgrade2 : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kOuterWidth = 569;
    static constexpr int kOuterHeight = 560;

    explicit TFormUpgrade2(QWidget* parent = nullptr);

    QTabBar* TabControl1() const { return tabs_; }
    QPlainTextEdit* Memo1() const { return memo_; }
    // The memo's lines, as the user sees them.
    QStringList MemoLines() const;

    void FormCreate();
    void TabControl1Change();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // One addition to the memo: line breaks inside the text start new lines.
    void AddToMemo(const QString& text);

    QWidget* tabControl_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    bool sized_ = false;
};

// Creates the window, shows it modally and frees it when it closes.
void ShowNewsWindow();

} // namespace vt
