#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// One parameter of a stored procedure, as the station creates it: bound by
// position, the procedure declaring exactly these parameters in this order.
struct CDbParameter {
    enum Type { Integer, VarWChar };         // 32-bit signed integer; Unicode text of at most size characters
    enum Direction { Input, Output, ReturnValue };

    QString name;      // with its leading "@"
    Type type = Integer;
    Direction direction = Input;
    int size = 0;      // 4 for integers, 0 for "@nError", the text's maximum length
    QVariant value;    // inputs: their value; outputs: set by the run
};

// Why a call failed: the failing component and its own words, as the
// operator sees them in the database error message.
struct CDbError {
    QString source;
    QString description;
    // The call had gone out when its connection was lost: it may have run.
    bool lostAfterSending = false;
};

// Runs one stored procedure over a connection of its own: opens it, executes
// the procedure with the parameters in order, discards any rows it returns,
// stores every output and the return value into the parameters, and closes.
// Returns false with the error filled in when any of this fails.
class IDbBackend
{
public:
    virtual ~IDbBackend() = default;
    virtual bool Run(const QString& procedure, QList<CDbParameter>& parameters, CDbError& error) = 0;
    // Called from another thread than Run's, and returns at once: asks the
    // call now running to stop as soon as it can, and one not yet sent not
    // to go out. Run still returns by itself, later, with a failure.
    virtual void Cancel() {}
};
