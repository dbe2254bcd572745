/* asynParamType.h - types of the parameters of an asynPortDriver. */
#ifndef INCasynParamTypeH
#define INCasynParamTypeH

typedef enum {
    asynParamInt32          = 0,
    asynParamUInt32Digital  = 1,
    asynParamFloat64        = 2,
    asynParamOctet          = 3,
    asynParamInt8Array      = 4,
    asynParamInt16Array     = 5,
    asynParamInt32Array     = 6,
    asynParamFloat32Array   = 7,
    asynParamFloat64Array   = 8,
    asynParamGenericPointer = 9
} asynParamType;

#endif /* INCasynParamTypeH */
