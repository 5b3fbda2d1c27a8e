/*
 * Opens QPrinter objects by name, either from Qt's list of system printers or as numbered PDF
 * files, and holds the Printers object the process uses. That object is guarded by a mutex and
 * handed out as a shared_ptr, so one that gets replaced lives on for callers still holding it.
 */
#include "platform/print/Printers.h"

#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>

namespace kv::print {

QStringList SystemPrinters::names() const
{
    QStringList names = QPrinterInfo::availablePrinterNames();
    const QString standard = QPrinterInfo::defaultPrinterName();
    // Without a default printer the name is empty and nothing is removed, so no empty entry is put
    // in front.
    if (names.removeAll(standard) > 0)
        names.prepend(standard);
    return names;
}

std::unique_ptr<QPrinter> SystemPrinters::open(const QString& name)
{
    const QPrinterInfo info = name.isEmpty() ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(name);
    if (info.isNull())
        return nullptr;
    return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
}

std::unique_ptr<QPrinter> PdfPrinters::open(const QString& name)
{
    if (!name.isEmpty() && name != kName)
        return nullptr;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setResolution(600);
    printer->setPageSize(QPageSize(QPageSize::A4));
    std::lock_guard lock(mutex_);
    // Numbered from the count before adding, so the first is print-1.pdf; the lock keeps two
    // threads from taking the same number.
    files_.push_back(folder_ / ("print-" + std::to_string(files_.size() + 1) + ".pdf"));
    printer->setOutputFileName(QString::fromStdString(files_.back().string()));
    return printer;
}

std::vector<std::filesystem::path> PdfPrinters::files() const
{
    std::lock_guard lock(mutex_);
    return files_;
}

namespace {

std::mutex printersMutex;
std::shared_ptr<Printers> printersSet;

}  // namespace

void setProcessPrinters(std::shared_ptr<Printers> printers)
{
    std::lock_guard lock(printersMutex);
    printersSet = std::move(printers);
}

std::shared_ptr<Printers> processPrinters()
{
    std::lock_guard lock(printersMutex);
    if (!printersSet)
        printersSet = std::make_shared<SystemPrinters>();
    return printersSet;
}

}  // namespace kv::print
