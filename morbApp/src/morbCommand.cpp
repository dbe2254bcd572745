/* morbCommand.cpp - commands: a sequence of register writes on the command's hub. */
#include "morbRegs.h"
#include "morbPath.h"

namespace {

/* the values of one register instance, repeated for every instance addressed */
template <typename T> std::vector<T> repeat(const std::vector<T> &vals, unsigned n)
{
    std::vector<T> out(n ? n : 1);
    for (unsigned i = 0; i < n; i++)
        out[i] = vals[i % vals.size()];
    return out;
}

class CCommandImpl : public ICommand {
public:
    CCommandImpl(const ConstPath &p, const CCommandLeaf &leaf) : path_(clonePathImpl(p)), leaf_(leaf) {}
    virtual unsigned getNelms() const { return path_->getNelms(); }
    virtual Path getPath() const { return path_->clone(); }
    virtual void run()
    {
        if (leaf_.faults().write.load())
            leaf_.checkWrite(path_->toString());
        /* targets are named relative to the hub holding the command, for
         * every instance of it that this path addresses */
        Path here(path_->clone());
        here->up();
        for (size_t i = 0; i < leaf_.actions.size(); i++) {
            const CommandAction &a = leaf_.actions[i];
            Path t(here->findByName(a.target.c_str()));
            if (a.isDouble) {
                DoubleVal v(IDoubleVal::create(t));
                if (a.dvals.size() == 1)
                    v->setVal(a.dvals[0]);
                else
                    v->setVal(&repeat(a.dvals, v->getNelms())[0], v->getNelms());
            } else {
                ScalVal v(IScalVal::create(t));
                if (a.ivals.size() == 1)
                    v->setVal(a.ivals[0]);
                else
                    v->setVal(&repeat(a.ivals, v->getNelms())[0], v->getNelms());
            }
        }
    }
private:
    boost::shared_ptr<CPathImpl> path_;
    const CCommandLeaf &leaf_;
};

}

Command ICommand::create(Path p)
{
    const CCommandLeaf &leaf = static_cast<const CCommandLeaf &>(tailOfKind(p, KIND_COMMAND, "command interface"));
    return Command(new CCommandImpl(p, leaf));
}
