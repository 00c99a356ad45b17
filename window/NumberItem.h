#pragma once
// A table cell that shows a number as it was written and sorts by its value, so that 9 comes
// before 13 and 37.85 before 112.5 whichever way a column is sorted.

#include <QString>
#include <QTableWidgetItem>
#include <QVariant>

class NumberItem : public QTableWidgetItem {
public:
    /** Where a cell keeps the value it sorts by. */
    static constexpr int kValueRole = Qt::UserRole + 7;

    NumberItem(const QString& text, double value) : QTableWidgetItem(text) { setData(kValueRole, value); }

    /** A number cell for text that reads whole as a number, else a cell of plain text. */
    static QTableWidgetItem* For(const QString& text)
    {
        bool isNumber = false;
        const double value = text.toDouble(&isNumber);
        if (isNumber)
            return new NumberItem(text, value);
        return new QTableWidgetItem(text);
    }

    bool operator<(const QTableWidgetItem& other) const override
    {
        const QVariant theirs = other.data(kValueRole);
        if (!theirs.isValid())
            return QTableWidgetItem::operator<(other);
        return data(kValueRole).toDouble() < theirs.toDouble();
    }
};
