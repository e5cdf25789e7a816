#include "mainwindow.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle("Tachyra Velkor");
    setFixedSize(400, 560);
}

MainWindow::~MainWindow() = default;
