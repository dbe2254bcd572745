/* paramErrors.h - status values of the parameter library; they continue the
 * asynStatus values of asynDriver.h. */
#ifndef INCparamErrorsH
#define INCparamErrorsH

#include <asynDriver.h>

#define asynParamAlreadyExists ((asynStatus)(asynDisabled + 1))
#define asynParamNotFound      ((asynStatus)(asynDisabled + 2))
#define asynParamWrongType     ((asynStatus)(asynDisabled + 3))
#define asynParamBadIndex      ((asynStatus)(asynDisabled + 4))
#define asynParamUndefined     ((asynStatus)(asynDisabled + 5))

#endif /* INCparamErrorsH */
