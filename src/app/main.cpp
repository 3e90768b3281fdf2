// Brevolt: the window.
#include "app/application.h"
#include "app/dialog_provider.h"
#include "app/mainform.h"

int main(int argc, char** argv) {
  using namespace brevolt::app;
  TBrevoltApplication app(argc, argv);
  ApplyStyleBook(app);
  // Declared before the window so that it is destroyed after it, since the window keeps a
  // reference to it.
  const auto dialogs = MakeQtDialogProvider(nullptr);
  std::unique_ptr<Tmainform> window;
  try {
    // The constructor runs outside the event loop, where notify's handler cannot catch a failure,
    // so it is shown here and the program exits with 1.
    window = std::make_unique<Tmainform>(*dialogs);
  } catch (const std::exception& error) {
    ShowErrorBox(QString::fromUtf8(error.what()));
    return 1;
  }
  window->show();
  return TBrevoltApplication::exec();
}
